// The shell's own commands: open_path, get_app_data_dir (exit_app lives in the dispatcher).
#pragma once

#include "shell/command.h"

namespace zamrel {

CommandResult open_path(CommandContext& ctx);
CommandResult get_app_data_dir(CommandContext& ctx);

}  // namespace zamrel
