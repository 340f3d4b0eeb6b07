// The shell's own commands: open_path, get_app_data_dir (exit_app lives in the dispatcher).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bridge/command.h"

namespace zamrel {

CommandResult open_path(CommandContext& ctx);
CommandResult get_app_data_dir(CommandContext& ctx);

// What open_path does with a path: nothing (empty path, or a missing item whose parent is not a
// folder), reveal an existing item (falling back to opening its folder), or open the folder of a
// missing item. Only absolute paths are accepted.
struct OpenPathPlan {
  enum class Kind { Nothing, Reveal, OpenFolder };
  Kind kind = Kind::Nothing;
  std::string item_uri;    // file:// URI of the item to reveal
  std::string folder_uri;  // file:// URI of the folder to open
};
std::expected<OpenPathPlan, std::string> plan_open_path(std::string_view path);

}  // namespace zamrel
