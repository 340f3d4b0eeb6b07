// The dialog plugin: open (files or a folder) and message (a box with one or two buttons).
//   open {options: {directory?, multiple?, title?, defaultPath?}} -> null when cancelled, a list of
//     paths when multiple, else one path; the dialog opens on defaultPath (a folder), else a folder
//     picker on the Downloads folder
//   message {message, title?, kind? ("info" | "warning" | "error"), okLabel?, cancelLabel?}
//     -> the label of the button that was pressed ("Ok"/"Cancel" by default); a dismissed
//        dialog counts as the cancel button
#include "bridge/command-args.h"
#include "platform/dialogs.h"
#include "shell/plugin-commands.h"

namespace zamrel {
namespace {

bool open_dialog(std::string_view command, const Json& args, GtkWindow* window, const Reply& reply) {
  auto options_value = ArgReader(command, args).optional<Json>("options");
  if (!options_value) return answer(reply, std::unexpected(options_value.error()));
  Json options = options_value->value_or(Json::object());
  if (!options.is_object()) options = Json::object();
  ArgReader reader("open", options);
  auto directory = reader.optional<bool>("directory");
  if (!directory) return answer(reply, std::unexpected(directory.error()));
  auto multiple = reader.optional<bool>("multiple");
  if (!multiple) return answer(reply, std::unexpected(multiple.error()));
  auto title = reader.optional<std::string>("title");
  if (!title) return answer(reply, std::unexpected(title.error()));
  auto default_path = reader.optional<std::string>("defaultPath");
  if (!default_path) return answer(reply, std::unexpected(default_path.error()));

  OpenDialogOptions dialog{directory->value_or(false), multiple->value_or(false), *title, *default_path};
  bool several = dialog.multiple;
  dialog_provider()->open(dialog, window, [reply, several](std::vector<std::string> paths) {
    if (paths.empty()) return reply(Json(nullptr));
    if (several) return reply(Json(paths));
    reply(Json(paths.front()));
  });
  return true;
}

std::optional<MessageKind> kind_of(const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return MessageKind::Info;
  if (*kind == "warning") return MessageKind::Warning;
  if (*kind == "error") return MessageKind::Error;
  return std::nullopt;
}

bool message_dialog(std::string_view command, const Json& args, GtkWindow* window, const Reply& reply) {
  ArgReader reader(command, args);
  auto message = reader.required<std::string>("message");
  if (!message) return answer(reply, std::unexpected(message.error()));
  auto title = reader.optional<std::string>("title");
  if (!title) return answer(reply, std::unexpected(title.error()));
  auto kind_text = reader.optional<std::string>("kind");
  if (!kind_text) return answer(reply, std::unexpected(kind_text.error()));
  auto ok_label = reader.optional<std::string>("okLabel");
  if (!ok_label) return answer(reply, std::unexpected(ok_label.error()));
  auto cancel_label = reader.optional<std::string>("cancelLabel");
  if (!cancel_label) return answer(reply, std::unexpected(cancel_label.error()));
  auto kind = kind_of(*kind_text);
  if (!kind) return answer(reply, std::unexpected("unknown dialog kind " + **kind_text));

  MessageDialogOptions dialog{*message, *title, *kind, ok_label->value_or("Ok"), *cancel_label};
  std::string ok = dialog.ok_label;
  std::string cancel = cancel_label->value_or("Cancel");
  dialog_provider()->message(dialog, window,
                             [reply, ok, cancel](bool pressed_ok) { reply(Json(pressed_ok ? ok : cancel)); });
  return true;
}

}  // namespace

bool dialog_plugin_call(std::string_view command, const Json& args, GtkWindow* window, const Reply& reply) {
  if (command == "open") return open_dialog(command, args, window, reply);
  if (command == "message") return message_dialog(command, args, window, reply);
  // "save" is granted but this program never saves through a dialog.
  return false;
}

}  // namespace zamrel
