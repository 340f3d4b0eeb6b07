/*
 * All four handlers ignore their arguments and leave the shared state alone, returning whatever
 * not_available makes of the command's name.
 */
#include "shell/dispatcher.h"
#include "uploads/commands.h"

namespace zamrel {

CommandResult pause_upload(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult pause_all_uploads(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult start_upload_transfer(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult abort_upload(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
