#include "downloads/commands.h"
#include "shell/dispatcher.h"

namespace zamrel {

CommandResult delete_download_file(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult verify_download_file(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult check_disk_space(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult get_file_info(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult read_dir_recursive(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult get_download_state(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult save_download_state(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
