// The GTK provider: non-blocking dialogs that answer from their "response" signal, so the main
// loop (and the page's other calls) keep running while a dialog is open.
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <mutex>

#include "platform/user-dirs.h"

namespace zamrel {
namespace {

// Shows GTK file choosers and message boxes without blocking the caller. Each call of the provider
// moves the caller's callback into a heap-allocated Pending, hands it to the dialog's "response"
// signal and returns; the handler reads the result, destroys the dialog, runs the callback and
// deletes the Pending. The provider in use sits in one slot behind a mutex and is created when
// first asked for, unless another was installed.
template <class Done>
struct Pending {
  Done done;
};

void on_open_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<OpenDialogDone>*>(data);
  std::vector<std::string> paths;
  // Cancel and closing the window come with other response codes and leave the list empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
      // The chooser hands over both the list and its strings: the strings are freed here, the
      // nodes after the loop.
      g_free(item->data);
    }
    g_slist_free(files);
  }
  // The names had to be read before this, as the chooser goes away here; the callback runs after
  // it, so it can open another dialog without the old one in the way.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(std::move(paths));
  delete pending;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<MessageDialogDone>*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the window gives a response other than OK, so it counts as false like the cancel
  // button.
  pending->done(response == GTK_RESPONSE_OK);
  delete pending;
}

class GtkDialogProvider final : public DialogProvider {
 public:
  void open(const OpenDialogOptions& options, GtkWindow* parent, OpenDialogDone done) override {
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = options.title ? options.title->c_str() : (options.directory ? "Select Folder" : "Open");
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    // Without a start folder the call is left out, and the toolkit picks its own.
    if (const auto start = dialog_start_folder(options))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // From here on the handler owns the Pending; it is connected before the dialog is shown, so no
    // response can be missed.
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), new Pending<OpenDialogDone>{std::move(done)});
    gtk_widget_show(dialog);
  }

  void message(const MessageDialogOptions& options, GtkWindow* parent, MessageDialogDone done) override {
    GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                               : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in it is not taken for a format. No stock
    // buttons are asked for, because the labels come from the options and are added below.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    if (options.cancel_label)
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
    // Enter presses the ok button, also when there is a cancel button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new Pending<MessageDialogDone>{std::move(done)});
    gtk_widget_show(dialog);
  }
};

std::mutex& provider_mutex() {
  // Allocated once and never destroyed, so it stays usable while other statics are torn down at
  // exit; the slot below is kept the same way.
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<DialogProvider>& installed_provider() {
  static auto* provider = new std::shared_ptr<DialogProvider>();
  return *provider;
}

}  // namespace

std::optional<std::filesystem::path> dialog_start_folder(const OpenDialogOptions& options) {
  std::error_code ec;
  if (options.default_path) {
    const std::filesystem::path wanted(*options.default_path);
    // The error code keeps a missing or unreadable path from throwing; it just fails the test. A
    // relative "docs" fails too, and then a folder picker goes on to Downloads while a file picker
    // gets nothing.
    if (wanted.is_absolute() && std::filesystem::is_directory(wanted, ec)) return wanted;
  }
  if (!options.directory) return std::nullopt;
  auto downloads = downloads_directory();
  if (downloads && std::filesystem::is_directory(*downloads, ec)) return *downloads;
  return std::nullopt;
}

std::shared_ptr<DialogProvider> dialog_provider() {
  std::lock_guard lock(provider_mutex());
  auto& provider = installed_provider();
  // Runs on first use and again after a null was installed. The caller gets a share of its own, so
  // its provider survives being replaced meanwhile.
  if (!provider) provider = std::make_shared<GtkDialogProvider>();
  return provider;
}

void set_dialog_provider(std::shared_ptr<DialogProvider> provider) {
  std::lock_guard lock(provider_mutex());
  // The provider replaced here may be destroyed while the lock is held, so its destructor must not
  // call back into these two functions.
  installed_provider() = std::move(provider);
}

}  // namespace zamrel
