// Self-update command bodies.
#pragma once

#include "bridge/command.h"

namespace zamrel {

CommandResult check_for_update(CommandContext& ctx);
CommandResult download_update(CommandContext& ctx);
CommandResult install_update_and_restart(CommandContext& ctx);
CommandResult restart_app(CommandContext& ctx);

}  // namespace zamrel
