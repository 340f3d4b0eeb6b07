// Self-update command bodies.
#pragma once

#include "bridge/command.h"

namespace zamrel {

// update-check.cpp: the release manifest and the version comparison
CommandResult check_for_update(CommandContext& ctx);

// installer-download.cpp: the installer with its progress and SHA-256 check
CommandResult download_update(CommandContext& ctx);

// hand-off.cpp: mounting the disk image, the hand-off script and the exit that lets it run
CommandResult install_update_and_restart(CommandContext& ctx);

// relaunch.cpp: the process restart
CommandResult restart_app(CommandContext& ctx);

}  // namespace zamrel
