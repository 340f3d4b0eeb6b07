#include "downloads/commands.h"
#include "shell/dispatcher.h"

namespace zamrel {

CommandResult download_file_parallel(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult download_file_resumable(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult pause_download(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult pause_all_downloads(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult start_download_transfer(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
