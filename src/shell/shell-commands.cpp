#include "shell/shell-commands.h"

#include "shell/dispatcher.h"

namespace zamrel {

CommandResult open_path(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult get_app_data_dir(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
