/*
 * Answers each of the four update commands by handing its own name from the context to
 * not_available, without reading an argument or touching updater state.
 */
#include "shell/dispatcher.h"
#include "updater/commands.h"

namespace zamrel {

CommandResult check_for_update(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult download_update(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult install_update_and_restart(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult restart_app(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
