// Every page call through the one entry point: origin, allow-list, then the plugin or the
// application's dispatcher, with the texts the page sees when a call is refused.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "bridge/command-args.h"
#include "downloads/state-file.h"
#include "fixtures/temp-dir.h"
#include "platform/open-uri.h"
#include "shell/page-call.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;

// Calls from this address pass the origin check; it is the default page in call() and the origin
// that submit() stamps on its messages.
constexpr std::string_view kPage = "zamrel://localhost/index.html";

// Binary mode keeps the bytes as they lie on disk, so a saved file can be compared exactly with
// the text that was sent. A file that cannot be opened reads as an empty string.
std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
constexpr std::string_view kRefusedAddress =
    "Scoped command argument at position 0 was found, but failed regex validation "
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Sends one call through handle_page_call and blocks until its answer arrives, so the answer may
// come from another thread. Nothing here turns a main loop, so a call that waited for one would
// end in the timeout.
CommandResult call(std::string key, Json args = Json::object(), std::string_view page = kPage,
                   std::string_view window = "main") {
  // Shared with the callback, because an answer that comes after the timeout below must still find
  // a live promise.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  // std::promise throws when its value is set twice; the flag lets the first answer through and
  // drops a later one.
  auto once = std::make_shared<std::once_flag>();
  auto future = answer->get_future();
  handle_page_call(
      PageCall{std::move(key), std::move(args), std::string(page), std::string(window), "main", nullptr},
      [answer, once](CommandResult result) { std::call_once(*once, [&] { answer->set_value(std::move(result)); }); });
  // A call that gets no answer becomes an error with its own text, so the test fails with a
  // message instead of hanging.
  if (future.wait_for(30s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return future.get();
}

// Gives each test a home folder of its own and replaces the two effects that would leave the
// process, opening an address and exiting, with recorders that the tests read afterwards.
class PageCallTest : public ::testing::Test {
 protected:
  // The expected folders are built from home_, so HOME must point there before any call. An
  // inherited XDG_CONFIG_HOME would name a configuration folder outside it.
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // Records the address and reports success, so the call is answered as if a program had opened
    // it.
    set_uri_opener([this](std::string_view uri) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(uri);
      return {};
    });
    // Records the exit code instead of ending the process, which would take the test run with it.
    set_exit_request([this](int code) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      exit_codes_.push_back(code);
      return {};
    });
  }
  // Both recorders hold `this`, so they are replaced with empty functions before the fixture is
  // destroyed.
  void TearDown() override {
    set_uri_opener({});
    set_exit_request({});
  }
  // Returns a copy made under the lock, so a test can compare it while a recorder may still be
  // adding to the original.
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

  testing::TempDir home_;
  // Guards opened_ and exit_codes_, and answered_ in the derived fixture, since the hooks and
  // callbacks may run on another thread than the test.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<int> exit_codes_;
};

// Each row spoils one thing about a call and expects the exact text of the check that stops it,
// which also pins the order of the checks: a foreign page asking for exit_app gets the allow-list
// text, although the command exists.
TEST_F(PageCallTest, RefusedAndUnknownCallsGetTheirTexts) {
  struct Case {
    std::string key;
    Json args;
    std::string_view page;
    std::string_view window;
    std::string error;
  };
  // plugin:app|version is refused for another window, a foreign page, and a host that merely
  // begins with localhost, so the host is not matched by prefix. Names match exactly: a capital
  // letter or a trailing blank gives "not found", and the blank shows up as two spaces in the
  // text. For a plugin command that is allowed but not provided, the text names just the part
  // after the bar, as in "Command new not found".
  const Case cases[] = {
      {"plugin:os|platform", {}, kPage, "main", "Command plugin:os|platform not allowed by ACL"},
      {"plugin:log|log", {{"level", 3}, {"message", "x"}}, kPage, "main", "Command plugin:log|log not allowed by ACL"},
      {"plugin:window|set_title",
       {{"value", "x"}},
       kPage,
       "main",
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:app|version", {}, kPage, "other", "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", {}, "https://evil.example/", "main", "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version",
       {},
       "zamrel://localhost.evil.example/",
       "main",
       "Command plugin:app|version not allowed by ACL"},
      {"exit_app", {}, "https://evil.example/index.html", "main", "Command exit_app not allowed by ACL"},
      {"get_access_token", {}, "http://127.0.0.1:5173/", "main", "Command get_access_token not allowed by ACL"},
      {"Exit_app", {}, kPage, "main", "Command Exit_app not found"},
      {"exit_app ", {}, kPage, "main", "Command exit_app  not found"},
      {"Plugin:app|version", {}, kPage, "main", "Command Plugin:app|version not found"},
      {"plugin:menu|new", {}, kPage, "main", "Command new not found"},
      {"plugin:tray|new", {}, kPage, "main", "Command new not found"},
      {"plugin:dialog|save", {}, kPage, "main", "Command save not found"},
      // Granted, but nothing here can honour them: shown notifications are not tracked, the desktop
      // has no notification channels, and no notification carries actions.
      {"plugin:notification|get_active", {}, kPage, "main", "Command get_active not found"},
      {"plugin:notification|remove_active", {}, kPage, "main", "Command remove_active not found"},
      {"plugin:notification|create_channel", {}, kPage, "main", "Command create_channel not found"},
      {"plugin:notification|delete_channel", {}, kPage, "main", "Command delete_channel not found"},
      {"plugin:notification|list_channels", {}, kPage, "main", "Command list_channels not found"},
      {"plugin:notification|register_action_types", {}, kPage, "main", "Command register_action_types not found"},
      {"plugin:notification|batch",
       {{"notifications", {{{"body", "x"}}}}},
       kPage,
       "main",
       "invalid args `title` for command `batch`: command batch missing required key title"},
      {"plugin:app|register_listener",
       {},
       kPage,
       "main",
       "invalid args `event` for command `register_listener`: command register_listener missing required key event"},
      {"plugin:path|resolve_directory", {{"directory", 21}}, kPage, "main", "unknown path"},
      {"plugin:path|resolve_directory", {{"directory", "Downloads"}}, kPage, "main", "unknown path"},
      {"plugin:shell|open", {{"path", "file:///etc/passwd"}}, kPage, "main", std::string(kRefusedAddress)},
      {"plugin:shell|open",
       {{"path", "https://zamrel.example"}, {"with", "firefox"}},
       kPage,
       "main",
       "opening with a chosen program is not allowed"},
      {"plugin:shell|open",
       {},
       kPage,
       "main",
       "invalid args `path` for command `open`: command open missing required key path"},
  };
  for (const Case& c : cases) {
    auto result = call(c.key, c.args, c.page, c.window);
    // result->dump() is evaluated only when the assertion fails, which is when there is a value to
    // print.
    ASSERT_FALSE(result.has_value()) << c.key << " answered " << result->dump();
    EXPECT_EQ(result.error(), c.error) << c.key;
  }
  // The refused addresses, and the one with a chosen program, must be stopped before the opener
  // and not merely answered with an error.
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(exit_codes().empty()) << "a refused exit_app reached the dispatcher";
}

// The path is the test's own existing home folder, so the refusal cannot come from a missing file.
// The text is the same for all four commands, whether they read or write.
TEST_F(PageCallTest, FileAccessRefusesEveryPath) {
  for (std::string key : {"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read", "plugin:fs|write"}) {
    auto result = call(key, {{"path", home_.path().string()}});
    ASSERT_FALSE(result.has_value()) << key;
    EXPECT_EQ(result.error(), "forbidden path: no file-system scope is granted to this window") << key;
  }
}

TEST_F(PageCallTest, AllowedCallsAnswer) {
  struct Case {
    std::string key;
    Json args;
    Json expected;
  };
  // A directory may be given by name or by number: "Download" and 7 both give the Downloads
  // folder. join resolves dots, so "/a", "b/../c" and "d" become "/a/c/d". extname leaves out the
  // dot, and a null `with` counts as no chosen program. An empty batch succeeds, while the table
  // above refuses one whose entry has no title.
  const Case cases[] = {
      {"plugin:app|version", {}, "2.0.8"},
      {"plugin:app|name", {}, "Zamrel"},
      {"plugin:notification|is_permission_granted", {}, true},
      {"plugin:notification|request_permission", {}, "granted"},
      {"plugin:path|resolve_directory", {{"directory", "Download"}}, (home_.path() / "Downloads").string()},
      {"plugin:path|resolve_directory", {{"directory", "Home"}}, home_.path().string()},
      {"plugin:path|resolve_directory", {{"directory", 7}}, (home_.path() / "Downloads").string()},
      {"plugin:app|register_listener", {{"event", "back-button"}, {"handler", 3}}, nullptr},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 3}}, nullptr},
      {"plugin:notification|register_listener", {{"event", "actionPerformed"}, {"handler", 4}}, nullptr},
      {"plugin:notification|get_pending", {}, Json::array()},
      {"plugin:notification|cancel", {{"notifications", {1, 2}}}, nullptr},
      {"plugin:notification|batch", {{"notifications", Json::array()}}, nullptr},
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}, "/a/c/d"},
      {"plugin:path|basename", {{"path", "/a/b.mp4"}}, "b.mp4"},
      {"plugin:path|extname", {{"path", "/a/b.mp4"}}, "mp4"},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, false},
      {"plugin:shell|open", {{"path", "https://zamrel.example/activate"}}, nullptr},
      {"plugin:shell|open", {{"path", "http://127.0.0.1:8080/activate?code=1"}, {"with", nullptr}}, nullptr},
  };
  for (const Case& c : cases) {
    auto result = call(c.key, c.args);
    ASSERT_TRUE(result.has_value()) << c.key << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.key;
  }
  // Exactly the two addresses from the shell rows, in the order of the table and with the query
  // string untouched.
  EXPECT_EQ(opened(),
            (std::vector<std::string>{"https://zamrel.example/activate", "http://127.0.0.1:8080/activate?code=1"}));
}

// A name without the plugin prefix goes to the application's dispatcher. exit_app gets there with
// code 0, seen through the recorder, and is answered with null.
TEST_F(PageCallTest, ApplicationCommandsFromTheFrontEndReachTheDispatcher) {
  auto result = call("exit_app");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, Json(nullptr));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  // A body that fails on its arguments still shows that the call got past the checks.
  auto open = call("open_upload_file", Json::object(), "zamrel://localhost/");
  // The page address here has no file name, so the origin check must accept the bare root as well.
  // The call has to fail, but neither of the two texts below may be the reason.
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().find("not allowed by ACL"), std::string::npos) << open.error();
  EXPECT_EQ(open.error().find("not found"), std::string::npos) << open.error();
}

// What a message's text holds: a call, or nothing; and whether its arguments are known to be
// shallow enough that the dispatcher need not walk them again.
TEST(ReadPageCall, TextsAndTheirCalls) {
  // With the arguments' object, 128 levels: as deep as the dispatcher lets through.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  struct Case {
    std::string text;
    std::optional<std::string> key;  // nullopt: not a call
    Json args;
    // True when the reader already knows that the arguments are within the depth limit.
    bool shallow;
  };
  // Brackets inside a string, even after an escaped quote, are not levels. `deep` is 127 arrays,
  // which with the arguments' object makes 128 and is still shallow; one more array makes 129 and
  // is not. The order of the members does not matter, missing arguments become an empty object,
  // and a text cut off before its last brace is no call at all.
  const Case cases[] = {
      {R"({"cmd":"get_app_data_dir","args":{"a":[1,{"b":2}]}})", "get_app_data_dir", {{"a", {1, {{"b", 2}}}}}, true},
      {R"({"cmd":"exit_app"})", "exit_app", Json::object(), true},
      {R"({"args":[7],"cmd":"x"})", "x", {7}, true},
      {R"({"cmd":"x","args":{"s":"]]]\"[[[{{{\\"}})", "x", {{"s", "]]]\"[[[{{{\\"}}, true},
      {R"({"cmd":"x","args":{"d":)" + deep + "}}", "x", {{"d", Json::parse(deep)}}, true},
      {R"({"cmd":"x","args":{"d":[)" + deep + "]}}", "x", {{"d", Json::parse("[" + deep + "]")}}, false},
      {"not json", std::nullopt, {}, false},
      {R"(["cmd","x"])", std::nullopt, {}, false},
      {R"({"args":{}})", std::nullopt, {}, false},
      {R"({"cmd":7})", std::nullopt, {}, false},
      {R"({"cmd":"x","args":{})", std::nullopt, {}, false},
      {"", std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    PageMessage message = page_message_of(c.text);
    // The origin and the window are set beside the text, not read from it, and must come out of
    // read_page_call unchanged.
    message.origin_url = std::string(kPage);
    message.window_label = "main";
    auto call = read_page_call(std::move(message));
    ASSERT_EQ(call.has_value(), c.key.has_value());
    // Rows that hold no call end here, so their args and shallow values are not compared.
    if (!call) continue;
    EXPECT_EQ(call->key, *c.key);
    EXPECT_EQ(call->args, c.args);
    EXPECT_EQ(call->origin_url, kPage);
    EXPECT_EQ(call->window_label, "main");
    EXPECT_EQ(call->notes.shallow_args, c.shallow);
    // Walks the arguments for real, so the note must agree with the true depth on both sides of
    // the limit: 128 levels pass and 129 do not.
    EXPECT_EQ(nested_deeper_than(call->args, kMostArgumentDepth), !c.shallow);
  }
}

// This thread stands for the main thread: it owns the main loop, which runs only when the test
// turns it.
class SubmittedPageCallTest : public PageCallTest {
 protected:
  // The base part runs first, then the data folder is placed under the same home, where the tests
  // look for com.zamrel.downloader.
  void SetUp() override {
    PageCallTest::SetUp();
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    // Null means the default main context. While this thread owns it no other thread can turn it,
    // so work queued for the main thread waits until turn_until runs.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
  }
  // Undoes SetUp in reverse order; the context must be released by the thread that acquired it.
  void TearDown() override {
    g_main_context_release(nullptr);
    unsetenv("XDG_DATA_HOME");
    PageCallTest::TearDown();
  }

  // The promise must stay declared before the future, since members are initialised in that order
  // and the future is taken from the promise. The callback holds its own share of the promise.
  struct Answer {
    std::shared_ptr<std::promise<CommandResult>> promise = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> future = promise->get_future();
  };
  // Hands in a raw text as the page would send it and returns at once, without turning the main
  // loop. The answer is collected later through the future or turn_until.
  Answer submit(std::string text) {
    Answer answer;
    PageMessage message = page_message_of(std::move(text));
    message.origin_url = std::string(kPage);
    message.window_label = "main";
    message.webview_label = "main";
    submit_page_message(std::move(message), [promise = answer.promise, this](CommandResult result) {
      // A result of JSON text reaches the page as that text: read here as the page reads it.
      if (result)
        if (auto text = json_text_of(*result)) result = OrderedJson::parse(*text);
      {
        // The entry is added before the promise is set, so whoever sees the future ready also
        // finds the answer in answered_. The inner block releases the lock before the waiting
        // thread is woken.
        std::lock_guard lock(mutex_);
        answered_.push_back(result ? result->dump() : result.error());
      }
      // The value must be set before the wake-up, or turn_until could wake, find nothing and block
      // again.
      promise->set_value(std::move(result));
      // An answer from another thread is no event for the main loop, so a blocked iteration would
      // sleep on. A wake-up sent just before the iteration starts is not lost: GLib then makes
      // that iteration return without blocking.
      g_main_context_wakeup(nullptr);
    });
    return answer;
  }
  // Turns the main loop until `answer` is there.
  CommandResult turn_until(Answer& answer) {
    while (answer.future.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    // get() uses up the future, so each Answer can be read once.
    return answer.future.get();
  }
  std::vector<std::string> answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

  // Answers in the order they arrived: results as JSON text, so strings carry their quotes, and
  // errors as plain text.
  std::vector<std::string> answered_;
};

// Messages are read off the main thread: an application command is read, checked and dispatched
// while the main loop stands still, and so is a text that holds no call. The shell's own calls come
// back to the main thread and run there in the order they were sent.
TEST_F(SubmittedPageCallTest, MessagesAreReadOffTheMainThreadAndTheShellsCallsRunOnIt) {
  // Sent before the application command, so the waits below show that a shell call still pending
  // does not hold up the calls after it.
  auto first_shell = submit(R"({"cmd":"plugin:app|name","args":{}})");
  auto command = submit(R"({"cmd":"get_app_data_dir","args":{}})");
  auto not_a_call = submit(R"({"cmd":)");
  auto second_shell = submit(R"({"cmd":"plugin:app|version"})");
  auto refused = submit(R"({"cmd":"plugin:os|platform","args":{}})");

  // Waits on the future alone. The loop is not turned, so an answer here proves that the command
  // did not need the main thread.
  ASSERT_EQ(command.future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(command.future.get(), Json((home_.path() / "data" / "com.zamrel.downloader").string()));
  ASSERT_EQ(not_a_call.future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(not_a_call.future.get(), CommandResult(std::unexpected(std::string("invalid page call"))));
  EXPECT_EQ(first_shell.future.wait_for(0s), std::future_status::timeout)
      << "a shell call was answered before the main loop turned";

  EXPECT_EQ(turn_until(first_shell), Json("Zamrel"));
  EXPECT_EQ(turn_until(second_shell), Json("2.0.8"));
  auto refusal = turn_until(refused);
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error(), "Command plugin:os|platform not allowed by ACL");
  auto order = answered();
  // Gives an answer's position in the order of arrival, or the length of the list when it is
  // missing.
  auto at = [&](const std::string& text) { return std::find(order.begin(), order.end(), text) - order.begin(); };
  EXPECT_LT(at("\"Zamrel\""), at("\"2.0.8\""));
  EXPECT_LT(at("\"2.0.8\""), at("Command plugin:os|platform not allowed by ACL"));

  // exit_app runs on the main thread too.
  auto exit = submit(R"({"cmd":"exit_app"})");
  EXPECT_EQ(turn_until(exit), Json(nullptr));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
}

// A long message (a saved queue) is read apart from the short ones, so a newer short save can reach
// the state file first; the page's order still decides which state stays.
TEST_F(SubmittedPageCallTest, ThePagesNewestSaveStaysWhenAnOlderLongOneIsReadLater) {
  Json long_state = {{"version", 2}, {"items", Json::array()}};
  for (int i = 0; i < 4000; ++i)
    long_state["items"].push_back({{"videoId", "v-" + std::to_string(i)}, {"downloadUrl", std::string(600, 'u')}});
  const std::string long_save = Json{{"cmd", "save_download_state"}, {"args", {{"state", long_state}}}}.dump();
  // The case needs an older message that is truly long: 4000 items with 600 characters each make
  // at least 2.4 million.
  ASSERT_GT(long_save.size(), 1'000'000u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The round number makes each newest state different, so a state left by the round before
    // cannot pass for it.
    const Json newest = {{"version", 2}, {"items", Json::array()}, {"round", round}};
    auto older = submit(long_save);
    auto newer = submit(Json{{"cmd", "save_download_state"}, {"args", {{"state", newest}}}}.dump());
    // The older save is also answered with null, even if the newer one has overtaken it. The read
    // is sent after both answers, so it sees the final state.
    EXPECT_EQ(turn_until(older), Json(nullptr));
    EXPECT_EQ(turn_until(newer), Json(nullptr));
    auto read = submit(R"({"cmd":"get_download_state","args":{}})");
    EXPECT_EQ(turn_until(read), newest);
  }
}

// A state too long for one message comes in pieces, each after the call's line as it was sent; the
// saved file is the text the page sent (already in the file's own form), read back as it lies.
TEST_F(SubmittedPageCallTest, AStateSentInPiecesIsSavedAsItsTextAndReadBackWhole) {
  Json state = {{"version", 2}, {"uploads", Json::array()}, {"items", Json::array()}};
  // The names hold characters of several bytes while the pieces are cut by bytes, so a cut may
  // fall inside a character. The pieces have to be joined before they are read as text.
  for (int i = 0; i < 3000; ++i)
    state["items"].push_back({{"videoId", "v-" + std::to_string(i)}, {"filename", "clip é 漢 " + std::to_string(i)}});
  std::string text = state_file_text(state);
  constexpr std::size_t kPiece = 64 * 1024;
  // Rounds up so that the rest gets a piece of its own: 200000 bytes give (200000 + 65535) / 65536
  // = 4, the last one shorter.
  const std::size_t count = (text.size() + kPiece - 1) / kPiece;
  ASSERT_GT(count, 3u);
  // Takes `text` by reference, so the second half of the test sends the new state through the same
  // function.
  auto piece_message = [&](std::string_view save, std::size_t index) {
    Json call = {{"cmd", "save_download_state"},
                 {"args", {{"piece", {{"save", save}, {"index", index}, {"count", count}}}}}};
    // A \x1e byte, the call as JSON on one line, a newline, then the raw piece. substr stops at
    // the end of the text, which makes the last piece the short one.
    return "\x1e" + call.dump() + "\n" + text.substr(index * kPiece, kPiece);
  };
  // One after another, each once the one before is answered.
  for (std::size_t index = 0; index < count; ++index) {
    auto piece = submit(piece_message("one-by-one", index));
    EXPECT_EQ(turn_until(piece), Json(nullptr));
  }
  const auto file = home_.path() / "data" / "com.zamrel.downloader" / "download-state.json";
  EXPECT_EQ(read_file_text(file), text);
  auto read = submit(R"({"cmd":"get_download_state","args":{}})");
  EXPECT_EQ(turn_until(read), state);

  // All at once, the last first, as a page that is going away sends them.
  state["version"] = 3;
  // Going from version 2 to 3 swaps one digit for another, so the text keeps its length and
  // `count` still fits.
  text = state_file_text(state);
  std::vector<Answer> answers;
  // The index is unsigned, so it is tested before it is lowered: a count of 4 sends 3, 2, 1, 0.
  for (std::size_t index = count; index-- > 0;) answers.push_back(submit(piece_message("at-once", index)));
  for (auto& answer : answers) EXPECT_EQ(turn_until(answer), Json(nullptr));
  EXPECT_EQ(read_file_text(file), text);
}

TEST_F(SubmittedPageCallTest, TextAfterTheCallIsTakenOnlyByTheCommandThatTakesIt) {
  // Without a newline there is no end to the call's line, so the message is refused as a whole
  // before the arguments are looked at.
  auto no_line = submit("\x1e{\"cmd\":\"save_download_state\",\"args\":{}}");
  EXPECT_EQ(turn_until(no_line), CommandResult(std::unexpected(std::string("invalid page call"))));
  auto other = submit("\x1e{\"cmd\":\"get_app_data_dir\",\"args\":{}}\ntext");
  EXPECT_EQ(turn_until(other),
            CommandResult(std::unexpected(
                std::string("invalid args for command `get_app_data_dir`: it takes no text after its arguments"))));
  // The text gives the full key with its plugin prefix, unlike the "not found" texts.
  auto shell = submit("\x1e{\"cmd\":\"plugin:app|name\",\"args\":{}}\ntext");
  EXPECT_EQ(turn_until(shell),
            CommandResult(std::unexpected(
                std::string("invalid args for command `plugin:app|name`: it takes no text after its arguments"))));
  // A piece whose text is no state is refused when the save is whole, and nothing is written.
  auto broken = submit(
      "\x1e" +
      Json{{"cmd", "save_download_state"}, {"args", {{"piece", {{"save", "s"}, {"index", 0}, {"count", 1}}}}}}.dump() +
      "\n{\"items\": [");
  EXPECT_FALSE(turn_until(broken).has_value());
  // The home folder is new for each test, so a file here could only come from the broken save.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "data" / "com.zamrel.downloader" / "download-state.json"));
}

}  // namespace
}  // namespace zamrel
