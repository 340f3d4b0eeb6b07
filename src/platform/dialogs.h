// Native dialogs: a file or folder picker and a message box with up to two buttons. The desktop's
// provider is GTK; tests install their own so that no dialog has to be clicked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zamrel {

struct OpenDialogOptions {
  bool directory = false;  // pick folders instead of files
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;  // the folder the caller would have the dialog open on
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "Ok";
  std::optional<std::string> cancel_label;  // a second button only when given
};

// Chosen paths; empty when the user cancelled.
using OpenDialogDone = std::function<void(std::vector<std::string> paths)>;
// True when the ok button was pressed; false for the cancel button or a dismissed dialog.
using MessageDialogDone = std::function<void(bool ok)>;

// Both calls are made on the main thread and return at once; `done` runs exactly once, later.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual void open(const OpenDialogOptions& options, GtkWindow* parent, OpenDialogDone done) = 0;
  virtual void message(const MessageDialogOptions& options, GtkWindow* parent, MessageDialogDone done) = 0;
};

// The folder an open dialog starts in: `default_path` when it is an absolute path to a folder, else,
// for a folder picker, the user's Downloads folder when there is one; nothing leaves it to the
// toolkit (whose own start is a "Recent" list that a folder picker shows empty).
std::optional<std::filesystem::path> dialog_start_folder(const OpenDialogOptions& options);

std::shared_ptr<DialogProvider> dialog_provider();
// Null restores the GTK provider.
void set_dialog_provider(std::shared_ptr<DialogProvider> provider);

}  // namespace zamrel
