// The dialog plugin's open and message commands: their arguments reach the dialog provider and
// the user's choice comes back in the page's form. The last tests drive the real GTK dialogs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "fixtures/temp-dir.h"
#include "platform/dialogs.h"
#include "shell/page-call.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;

// Stands in for the desktop: it answers inside the call itself with what the test has set and
// keeps the options it was given. An empty last_open or last_message means that no such dialog was
// asked for.
struct ScriptedDialogs : DialogProvider {
  // Empty stands for a cancelled dialog.
  std::vector<std::string> choose;  // what the open dialog answers
  bool press_ok = true;
  std::optional<OpenDialogOptions> last_open;
  std::optional<MessageDialogOptions> last_message;

  void open(const OpenDialogOptions& options, GtkWindow*, OpenDialogDone done) override {
    last_open = options;
    done(choose);
  }
  void message(const MessageDialogOptions& options, GtkWindow*, MessageDialogDone done) override {
    last_message = options;
    done(press_ok);
  }
};

// Runs one call to its answer on the calling thread. There is no deadline, so a GTK test must
// arrange a response to its dialog before calling this.
CommandResult call(std::string key, Json args) {
  std::optional<CommandResult> answer;
  // Capturing the local by reference works because the function does not return before the
  // callback has filled it. With scripted dialogs that happens inside this call, so the loop below
  // is never entered and no display is needed.
  handle_page_call(PageCall{std::move(key), std::move(args), "zamrel://localhost/index.html", "main", "main", nullptr},
                   [&answer](CommandResult result) { answer = std::move(result); });
  // Scripted dialogs answer at once; the GTK test runs the loop until they do.
  while (!answer) gtk_main_iteration_do(TRUE);
  return *answer;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { set_dialog_provider(dialogs_); }
  // Takes the scripted provider out again; the GTK tests below also pass null to get the real
  // dialogs.
  void TearDown() override { set_dialog_provider(nullptr); }
  // Shared with the code under test, so a test can change the script and look at the recorded
  // options between calls.
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

TEST_F(DialogTest, OpenAnswersInThePagesForm) {
  struct Case {
    Json options;
    std::vector<std::string> chosen;
    Json expected;
    bool directory, multiple;
  };
  // With `multiple` the answer is an array, otherwise a single string. A cancelled dialog gives
  // null in both forms, not an empty array, and options left out count as false.
  const Case cases[] = {
      {{{"directory", true}, {"multiple", false}}, {"/home/u/Downloads"}, "/home/u/Downloads", true, false},
      {{{"directory", false}, {"multiple", true}}, {"/a.mp4", "/b.mov"}, {"/a.mp4", "/b.mov"}, false, true},
      {{{"directory", false}, {"multiple", true}}, {}, nullptr, false, true},
      {{{"directory", true}}, {}, nullptr, true, false},
      {Json::object(), {"/one"}, "/one", false, false},
  };
  for (const Case& c : cases) {
    dialogs_->choose = c.chosen;
    auto result = call("plugin:dialog|open", {{"options", c.options}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected) << c.options.dump();
    ASSERT_TRUE(dialogs_->last_open);
    EXPECT_EQ(dialogs_->last_open->directory, c.directory);
    EXPECT_EQ(dialogs_->last_open->multiple, c.multiple);
  }
}

TEST_F(DialogTest, OpenPassesOnTheFolderToStartIn) {
  dialogs_->choose = {"/media/u/Drive"};
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"defaultPath", "/media/u/Drive"}}}}),
            Json("/media/u/Drive"));
  ASSERT_TRUE(dialogs_->last_open);
  EXPECT_EQ(dialogs_->last_open->default_path, "/media/u/Drive");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"defaultPath", nullptr}}}}),
            Json("/media/u/Drive"));
  // A null defaultPath counts as none given, and the path from the call before does not linger.
  EXPECT_FALSE(dialogs_->last_open->default_path);
}

// The answer is the label of the pressed button, not a boolean, so the page compares it with the
// labels it sent.
TEST_F(DialogTest, MessageSaysWhichButtonWasPressed) {
  const Json confirm = {{"message", "Transfers are still running."},
                        {"title", "Close Zamrel?"},
                        {"kind", "warning"},
                        {"okLabel", "Close and resume later"},
                        {"cancelLabel", "Keep running"}};
  dialogs_->press_ok = true;
  EXPECT_EQ(call("plugin:dialog|message", confirm), Json("Close and resume later"));
  ASSERT_TRUE(dialogs_->last_message);
  EXPECT_EQ(dialogs_->last_message->kind, MessageKind::Warning);
  EXPECT_EQ(dialogs_->last_message->title, "Close Zamrel?");
  EXPECT_EQ(dialogs_->last_message->cancel_label, "Keep running");
  dialogs_->press_ok = false;
  EXPECT_EQ(call("plugin:dialog|message", confirm), Json("Keep running"));
  // Without labels of its own the page still gets a text back, "Cancel" or "Ok". The provider is
  // not told of that default: its cancel_label stays empty.
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Done"}}), Json("Cancel"));
  dialogs_->press_ok = true;
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Done"}}), Json("Ok"));
  EXPECT_FALSE(dialogs_->last_message->cancel_label);
}

TEST_F(DialogTest, BadArgumentsAreRefusedBeforeAnyDialog) {
  struct Case {
    std::string key;
    Json args;
    std::string error;
  };
  // The error names the inner key, such as `multiple`, rather than `options`, and quotes the wrong
  // value with its type.
  const Case cases[] = {
      {"plugin:dialog|message", Json::object(),
       "invalid args `message` for command `message`: command message missing required key message"},
      {"plugin:dialog|message", {{"message", "x"}, {"kind", "loud"}}, "unknown dialog kind loud"},
      {"plugin:dialog|open",
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `multiple` for command `open`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:dialog|open",
       {{"options", {{"directory", true}, {"defaultPath", 7}}}},
       "invalid args `defaultPath` for command `open`: invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    auto result = call(c.key, c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // Still empty after all the cases, so each one was refused before the provider was asked.
  EXPECT_FALSE(dialogs_->last_message);
  EXPECT_FALSE(dialogs_->last_open);
}

// Presses a button of the first dialog that shows up, from inside the main loop.
void respond_when_shown(gint response) {
  // Has to be set up before the call, which then blocks in the main loop where this timer fires
  // every 20 ms until a dialog is visible.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            // The response may destroy the dialog, so the walk ends right after it and no further
            // list entry is read.
            gtk_dialog_response(GTK_DIALOG(w->data), GPOINTER_TO_INT(data));
            g_list_free(windows);
            // The timer presses one button and is gone; each further dialog needs a new
            // respond_when_shown.
            return G_SOURCE_REMOVE;
          }
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      GINT_TO_POINTER(response));
}

TEST(GtkDialogs, ButtonsAnswerTheCall) {
  // Without a display the real dialogs cannot be shown, so the test is skipped instead of failing.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  set_dialog_provider(nullptr);
  const Json confirm = {{"message", "Transfers are still running."},
                        {"kind", "warning"},
                        {"okLabel", "Close and resume later"},
                        {"cancelLabel", "Keep running"}};
  respond_when_shown(GTK_RESPONSE_OK);
  EXPECT_EQ(call("plugin:dialog|message", confirm), Json("Close and resume later"));
  respond_when_shown(GTK_RESPONSE_CANCEL);
  EXPECT_EQ(call("plugin:dialog|message", confirm), Json("Keep running"));
  // Closing the dialog by its title bar counts as the cancel button, so the page gets that label.
  respond_when_shown(GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(call("plugin:dialog|message", confirm), Json("Keep running"));
  respond_when_shown(GTK_RESPONSE_CANCEL);
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}), Json(nullptr));
}

// Cancels the first file chooser that shows up, from inside the main loop, once it shows a folder
// (it looks the folder up in the background), keeping that folder; a chooser still showing none
// after some 2 s is cancelled as it is.
void cancel_chooser_when_shown(std::string* folder) {
  // Lives on the heap because the timer outlasts this function; the last poll deletes it. `folder`
  // belongs to the caller and must stay alive until the chooser has been answered.
  struct Watch {
    std::string* folder;
    int polls = 0;
  };
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* chooser = nullptr;
        for (GList* w = windows; w && !chooser; w = w->next)
          if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            chooser = GTK_WIDGET(w->data);
        g_list_free(windows);
        // Polls before the chooser is visible are not counted, so a slow start does not use up the
        // 2 s.
        if (!chooser) return G_SOURCE_CONTINUE;
        gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
        // Noted before the string is freed, since `current` must not be used after that.
        const bool shown = current != nullptr;
        *watch->folder = current ? current : "";
        g_free(current);
        // Counts only polls of a visible chooser without a folder: the first 99 go on, and the
        // 100th, at 20 ms each about 2 s, falls through to the cancel.
        if (!shown && ++watch->polls < 100) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        // Returning G_SOURCE_REMOVE next means that no later poll can touch the freed watch.
        delete watch;
        return G_SOURCE_REMOVE;
      },
      new Watch{folder});
}

TEST(GtkDialogs, FolderPickerOpensOnTheDownloadFolder) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  set_dialog_provider(nullptr);
  testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::create_directories(home / "Downloads");
  std::filesystem::create_directories(home / "Footage");
  // The folder asked for wins, no folder means Downloads, and one that does not exist falls back
  // to Downloads too: "unplugged" is never created.
  const std::pair<Json, std::filesystem::path> cases[] = {
      {{{"directory", true}, {"defaultPath", (home / "Footage").string()}}, home / "Footage"},
      {{{"directory", true}}, home / "Downloads"},
      {{{"directory", true}, {"defaultPath", (home / "unplugged").string()}}, home / "Downloads"},
  };
  for (const auto& [options, start] : cases) {
    std::string shown;
    // `shown` is written by the timer while call() turns the loop, and call() returns only after
    // the cancel, so the text is final when it is compared.
    cancel_chooser_when_shown(&shown);
    EXPECT_EQ(call("plugin:dialog|open", {{"options", options}}), Json(nullptr));
    EXPECT_EQ(shown, start.string()) << options.dump();
  }
}

}  // namespace
}  // namespace zamrel
