// Interim routing until the allow-list lands: application commands go to the dispatcher,
// "plugin:" keys are refused.
#include "shell/page-call.h"

#include <fmt/format.h>

namespace zamrel {

void handle_page_call(PageCall call, Reply reply) {
  if (call.key.starts_with("plugin:")) {
    reply(std::unexpected(fmt::format("Command {} not allowed by ACL", call.key)));
    return;
  }
  std::string key = call.key;
  if (!command_dispatcher(key, std::move(call.args), reply))
    reply(std::unexpected(fmt::format("Command {} not found", key)));
}

}  // namespace zamrel
