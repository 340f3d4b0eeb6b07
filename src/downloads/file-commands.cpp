// Command bodies of the transfer state file, free space and file queries.
#include <mutex>

#include "downloads/commands.h"
#include "downloads/state-file.h"
#include "platform/app-dirs.h"
#include "shell/command-args.h"
#include "shell/dispatcher.h"

namespace zamrel {

CommandResult get_download_state(CommandContext& ctx) {
  std::lock_guard lock(ctx.state.state_file_lock);
  auto dir = platform::app_data_directory();
  if (!dir) return std::unexpected(dir.error());
  return read_state_file(state_file_paths(*dir));
}

CommandResult save_download_state(CommandContext& ctx) {
  auto state = ArgReader(ctx).required<Json>("state");
  if (!state) return std::unexpected(state.error());
  std::lock_guard lock(ctx.state.state_file_lock);
  auto dir = platform::app_data_directory();
  if (!dir) return std::unexpected(dir.error());
  if (auto written = write_state_file(state_file_paths(*dir), *state); !written) return std::unexpected(written.error());
  return Json(nullptr);
}

CommandResult delete_download_file(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult verify_download_file(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult check_disk_space(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult get_file_info(CommandContext& ctx) { return not_available(ctx.command); }
CommandResult read_dir_recursive(CommandContext& ctx) { return not_available(ctx.command); }

}  // namespace zamrel
