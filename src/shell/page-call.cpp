// The check of every page call, in a fixed order: the page's origin, the allow-list for the
// shell's "plugin:" keys, then the plugin; application commands go to the dispatcher only from
// the embedded front end. A refused call runs no command code.
#include "shell/page-call.h"

#include <algorithm>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "config/permissions.h"
#include "runtime/task.h"
#include "shell/main-thread.h"
#include "shell/plugin-commands.h"

namespace zamrel {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Messages this long are read apart from the others: in this program only a saved transfer state
// comes near it.
constexpr std::size_t kLongMessageBytes = 256 * 1024;
// Starts a message whose call is followed by text of its own (no JSON text starts with it).
constexpr std::string_view kTailMark = "\x1e";

JobThreads& reader_for(std::size_t text_bytes) {
  static auto* short_messages = new JobThreads(1, "zamrel-reader");
  static auto* long_messages = new JobThreads(1, "zamrel-reader");
  return text_bytes < kLongMessageBytes ? *short_messages : *long_messages;
}

// How deep arrays and objects nest in a text that has been read as JSON: its brackets outside strings
// (the inside of a string is skipped to its closing quotation mark, one not escaped by a backslash).
std::size_t nesting_of(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        for (at = text.find('"', at + 1); at != std::string_view::npos; at = text.find('"', at + 1)) {
          std::size_t backslashes = 0;
          while (text[at - 1 - backslashes] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
        }
        if (at == std::string_view::npos) return deepest;
        break;
      case '{':
      case '[': deepest = std::max(deepest, ++depth); break;
      case '}':
      case ']': --depth; break;
      default: break;
    }
  }
  return deepest;
}

// The shell's own calls touch the window, its dialogs and its event loop, and so does exit_app.
bool runs_on_main_thread(std::string_view key) { return key.starts_with(kPluginPrefix) || key == "exit_app"; }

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
    if (call.notes.tail)
      return refuse(reply, "invalid args for command `{}`: it takes no text after its arguments", call.key);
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
  if (!command_dispatcher(name, std::move(call.args), reply, call.notes)) refuse(reply, "Command {} not found", name);
}

PageMessage page_message_of(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  PageMessage message;
  message.text = *owner;
  message.text_owner = std::move(owner);
  return message;
}

std::optional<PageCall> read_page_call(PageMessage message) {
  // A call with a tail: the mark, the call's text on one line, then the tail as it was sent.
  std::string_view text = message.text;
  std::optional<std::string_view> tail;
  if (text.starts_with(kTailMark)) {
    auto line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    tail = text.substr(line_end + 1);
    text = text.substr(kTailMark.size(), line_end - kTailMark.size());
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  // The message object is one level above its arguments.
  const bool shallow_args = nesting_of(text) <= kMostArgumentDepth + 1;
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return std::nullopt;
  PageCall call;
  call.key = std::move(cmd->get_ref<std::string&>());
  // Moved out, not copied: the arguments of a save are the whole queue.
  auto args = parsed.find("args");
  call.args = args != parsed.end() ? std::move(*args) : Json::object();
  call.origin_url = std::move(message.origin_url);
  call.window_label = std::move(message.window_label);
  call.webview_label = std::move(message.webview_label);
  call.window = message.window;
  call.notes.shallow_args = shallow_args;
  if (tail) {
    call.notes.tail = *tail;
    call.notes.tail_owner = std::move(message.text_owner);
  }
  // Otherwise the text of a long message is not kept while its call runs.
  message.text_owner.reset();
  return call;
}

void submit_page_message(PageMessage message, Reply reply) {
  const std::uint64_t order = next_call_order();
  auto& reader = reader_for(message.text.size());
  reader.post([message = std::move(message), reply = std::move(reply), order]() mutable {
    auto call = read_page_call(std::move(message));
    if (!call) return reply(std::unexpected(std::string("invalid page call")));
    call->notes.order = order;
    if (!runs_on_main_thread(call->key)) return handle_page_call(std::move(*call), std::move(reply));
    run_on_main([call = std::move(*call), reply = std::move(reply)]() mutable {
      handle_page_call(std::move(call), std::move(reply));
    });
  });
}

}  // namespace zamrel
