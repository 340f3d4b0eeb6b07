// The access token in the operating system's credential store (Secret Service on Linux).
//   get_access_token {}            -> text, or null when none is stored
//   set_access_token {token: text} -> null
//   delete_access_token {}         -> bool (whether one was stored)
#pragma once

#include "bridge/command.h"

namespace zamrel {

CommandResult get_access_token(CommandContext& ctx);
CommandResult set_access_token(CommandContext& ctx);
CommandResult delete_access_token(CommandContext& ctx);

}  // namespace zamrel
