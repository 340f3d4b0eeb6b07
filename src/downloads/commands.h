// Download, transfer-state and file command bodies.
#pragma once

#include <cstddef>

#include "bridge/command.h"

namespace zamrel {

// download-commands.cpp: the engines and their frame
CommandResult download_file_parallel(CommandContext& ctx);
CommandResult download_file_resumable(CommandContext& ctx);
CommandResult pause_download(CommandContext& ctx);
CommandResult pause_all_downloads(CommandContext& ctx);
CommandResult start_download_transfer(CommandContext& ctx);

// file-commands.cpp: files, free space and the transfer state file
CommandResult delete_download_file(CommandContext& ctx);
CommandResult verify_download_file(CommandContext& ctx);
CommandResult check_disk_space(CommandContext& ctx);
CommandResult get_file_info(CommandContext& ctx);
// At most this many files in one get_files_info call.
inline constexpr std::size_t kMostFilesPerInfoCall = 1000;
CommandResult get_files_info(CommandContext& ctx);
CommandResult read_dir_recursive(CommandContext& ctx);
CommandResult get_download_state(CommandContext& ctx);
CommandResult save_download_state(CommandContext& ctx);

}  // namespace zamrel
