#include "shell/dispatcher.h"
#include "uploads/commands.h"

namespace zamrel {

CommandResult upload_chunk_from_handle(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult upload_chunk_to_url(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult pause_upload(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult pause_all_uploads(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult start_upload_transfer(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult abort_upload(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
