#include "shell/token-commands.h"

#include "shell/dispatcher.h"

namespace zamrel {

CommandResult get_access_token(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult set_access_token(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult delete_access_token(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
