// The check of every page call, in a fixed order: the page's origin, the allow-list for the
// shell's "plugin:" keys, then the plugin; application commands go to the dispatcher only from
// the embedded front end. A refused call runs no command code.
#include "shell/page-call.h"

#include <fmt/format.h>

#include "config/permissions.h"
#include "shell/plugin-commands.h"

namespace zamrel {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

void refuse(const Reply& reply, std::string_view format, std::string_view name) {
  reply(std::unexpected(fmt::format(fmt::runtime(format), name)));
}

}  // namespace

void handle_page_call(PageCall call, Reply reply) {
  const PermissionAuthority& authority = permission_authority();
  const CallOrigin origin = call_origin_of(call.origin_url);
  // The authority locks itself for the lookup only; nothing below runs under its lock.
  const auto grants = authority.resolve(call.key, call.window_label, call.webview_label, origin);

  if (call.key.starts_with(kPluginPrefix)) {
    if (!grants) return refuse(reply, "Command {} not allowed by ACL", call.key);
    std::string_view rest = std::string_view(call.key).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    bool known = (plugin == "event" || plugin == "window")
                     ? window_plugin_call(plugin, command, call.args, call.window, reply)
                     : plugin_call(plugin, command, call.args, call.window, reply);
    if (!known) refuse(reply, "Command {} not found", command);
    return;
  }

  // Application commands are not on the list; they pass only for the embedded front end.
  if (!origin.is_local() || authority.checks_app_commands()) {
    if (!grants) return refuse(reply, "Command {} not allowed by ACL", call.key);
  }
  std::string name = call.key;
  if (!command_dispatcher(name, std::move(call.args), reply)) refuse(reply, "Command {} not found", name);
}

}  // namespace zamrel
