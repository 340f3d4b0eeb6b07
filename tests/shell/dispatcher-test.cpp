// The command table and the dispatcher: byte-exact names, the not-found text, exit_app in place,
// every other body on the threads its entry names, answering its own call.
#include "shell/dispatcher.h"
#include "bridge/events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "fixtures/temp-dir.h"
#include "runtime/logging.h"

namespace zamrel {
namespace {

// The two lists are compared as whole vectors, so a missing, extra, repeated or moved command
// fails, not just a misspelled one. A command added to the table needs its name at the same
// position here.
TEST(CommandTable, HoldsEveryCommandInOrder) {
  const std::vector<std::string_view> expected = {"exit_app",
                                                  "open_path",
                                                  "get_app_data_dir",
                                                  "download_file_parallel",
                                                  "download_file_resumable",
                                                  "pause_download",
                                                  "pause_all_downloads",
                                                  "start_download_transfer",
                                                  "delete_download_file",
                                                  "verify_download_file",
                                                  "check_disk_space",
                                                  "get_file_info",
                                                  "get_files_info",
                                                  "read_dir_recursive",
                                                  "get_download_state",
                                                  "save_download_state",
                                                  "open_upload_file",
                                                  "close_upload_file",
                                                  "upload_chunk_from_handle",
                                                  "upload_chunk_to_url",
                                                  "pause_upload",
                                                  "pause_all_uploads",
                                                  "start_upload_transfer",
                                                  "abort_upload",
                                                  "validate_file_for_upload",
                                                  "check_for_update",
                                                  "download_update",
                                                  "install_update_and_restart",
                                                  "restart_app",
                                                  "get_access_token",
                                                  "set_access_token",
                                                  "delete_access_token"};
  std::vector<std::string_view> names;
  for (const auto& entry : command_table()) names.push_back(entry.name);
  EXPECT_EQ(names, expected);
  // Looks up the expected names rather than the ones just read, so a name missing from the table
  // is also reported here by itself.
  for (auto name : expected) EXPECT_NE(find_command(name), nullptr) << name;
}

// Near misses of real names: other case, a space or tab at either end, a prefix, a longer name,
// the empty name. The last one is "open_path" (9 characters) plus a NUL; the explicit length 10
// keeps that NUL in the string, so a comparison that stopped at it would wrongly match.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
  const std::string names[] = {"Exit_app",
                               "EXIT_APP",
                               "exit_app ",
                               " open_path",
                               "open_path ",
                               "get_app_data_dir\t",
                               "open",
                               "open_path_x",
                               "",
                               "plugin:app|version",
                               std::string("open_path\0", 10)};
  AppState state;
  for (const auto& name : names) {
    bool replied = false;
    // A false return leaves the answer to the caller, so the callback must not have run as well;
    // otherwise one call would be answered twice.
    EXPECT_FALSE(command_dispatcher(name, Json::object(), [&](CommandResult) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
    // The text repeats the name exactly as sent, spaces included.
    auto result = run_command(name, Json::object(), state);
    // Stops the test here if the call succeeded, because error() may only be read from a result
    // that holds an error.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Command " + name + " not found");
  }
}

// run_command hands back the result itself, so nothing has to be waited for. The first call
// carries a key that belongs to another command, the second an unknown key next to a valid empty
// path, which succeeds with null.
TEST(Dispatcher, ExtraKeysAreIgnored) {
  AppState state;
  auto dir = run_command("get_app_data_dir", {{"unused", 1}, {"path", "/x"}}, state);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_TRUE(dir->is_string());
  auto opened = run_command("open_path", {{"path", ""}, {"reveal", true}}, state);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->is_null());
}

// Even calls succeed and odd ones fail, so a reply delivered to the wrong call shows up as the
// wrong kind or the wrong number. Call 7, for example, must get the text with "integer `7`".
TEST(Dispatcher, EachConcurrentCallGetsItsOwnReplyFromAnotherThread) {
  constexpr int kCalls = 40;
  std::mutex mutex;
  std::condition_variable done;
  std::map<int, CommandResult> replies;
  std::map<int, std::thread::id> threads;
  for (int i = 0; i < kCalls; ++i) {
    // Odd calls fail in their argument reader with a text that names their own value.
    Json args = i % 2 ? Json{{"path", i}} : Json::object();
    std::string_view name = i % 2 ? "open_path" : "get_app_data_dir";
    // The number is captured by value because the loop variable changes before the reply comes.
    // The maps, mutex and condition are captured by reference, so they have to outlive the calls;
    // the wait below sees to that once all have answered.
    ASSERT_TRUE(command_dispatcher(name, args, [&, i](CommandResult result) {
      std::lock_guard lock(mutex);
      replies.emplace(i, std::move(result));
      threads.emplace(i, std::this_thread::get_id());
      done.notify_all();
    }));
  }
  std::unique_lock lock(mutex);
  // The map has one entry per call number, so its size reaches 40 only when each call has replied;
  // a second reply to the same call would not count.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return replies.size() == kCalls; }));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_NE(threads[i], std::this_thread::get_id());
    if (i % 2) {
      ASSERT_FALSE(replies[i].has_value());
      EXPECT_EQ(replies[i].error(), "invalid args `path` for command `open_path`: invalid type: integer `" +
                                        std::to_string(i) + "`, expected a string");
    } else {
      ASSERT_TRUE(replies[i].has_value());
      EXPECT_TRUE(replies[i]->is_string());
    }
  }
}

// The threads of this process, as the kernel counts them.
int process_threads() {
  // The line reads "Threads:", a tab and the number. Dropping the first 8 characters leaves the
  // tab, which stoi skips. Without such a line the result is -1.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

TEST(Dispatcher, ABurstOfQuickCallsRunsOnAFewSharedThreads) {
  // Two thousand looks at a file and at the data folder, all handed over before the first answers,
  // as the restore of a long queue does: each runs on the few threads of its kind, so the process
  // never holds a thread (and an allocator arena) per call.
  zamrel::testing::TempDir dir;
  zamrel::testing::write_file(dir / "clip.mp4", "0123456789");
  constexpr int kCalls = 2000;
  // Taken before the first call, so workers that earlier tests started are already in this number
  // and only new ones count against the limit of 8 more. A failed read (-1) must stop the test,
  // since it would make that limit meaningless.
  const int before = process_threads();
  ASSERT_GT(before, 0);
  std::mutex mutex;
  std::condition_variable done;
  int answered = 0;
  int failed = 0;
  int most_threads = 0;
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < kCalls; ++i) {
    const bool file = i % 2 == 0;
    Json args = file ? Json{{"path", (dir / "clip.mp4").string()}} : Json::object();
    ASSERT_TRUE(command_dispatcher(file ? "get_file_info" : "get_app_data_dir", args, [&](CommandResult result) {
      // Sampled inside each reply, while the burst is still being worked off, and before taking
      // the mutex so that reading the file does not hold up the other replies.
      const int threads = process_threads();
      std::lock_guard lock(mutex);
      if (!result) ++failed;
      most_threads = std::max(most_threads, threads);
      ran_on.insert(std::this_thread::get_id());
      ++answered;
      done.notify_all();
    }));
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return answered == kCalls; }));
  EXPECT_EQ(failed, 0);
  // Four for the quick commands and four for the user's files, some of them started by earlier tests.
  EXPECT_LE(ran_on.size(), 8u);
  EXPECT_LE(most_threads, before + 8);
}

// The exit request is replaced by a recorder, so the test process keeps running. The replies need
// no mutex or wait because they arrive before the call returns.
TEST(Dispatcher, ExitAppAsksTheEventLoopAndAnswersNull) {
  std::vector<int> codes;
  set_exit_request([&](int code) -> std::expected<void, std::string> {
    codes.push_back(code);
    return {};
  });
  std::vector<CommandResult> replies;
  std::thread::id replied_on;
  ASSERT_TRUE(command_dispatcher("exit_app", {{"ignored", 1}}, [&](CommandResult result) {
    replies.push_back(std::move(result));
    replied_on = std::this_thread::get_id();
  }));
  // The recorder refers to the local list of codes, so it is taken out before that list goes away.
  set_exit_request(nullptr);
  // The braces make a list with the single element 0: exactly one request, with exit code 0.
  EXPECT_EQ(codes, std::vector<int>{0});
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].has_value());
  EXPECT_TRUE(replies[0]->is_null());
  // In place: on the calling (main) thread, before the dispatcher returns.
  EXPECT_EQ(replied_on, std::this_thread::get_id());
}

// The body runs in a child process, since success means that process ends. Each wrong path has its
// own code: 3 when the log cannot be opened, 4 when the call is answered, 5 when the dispatcher
// returns.
TEST(Dispatcher, ExitAppThatCannotReachTheLoopLogsAndEndsWithZero) {
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        if (!init_logging(dir.path(), "Zamrel.log")) std::_Exit(3);
        set_exit_request(
            [](int) -> std::expected<void, std::string> { return std::unexpected(std::string("loop gone")); });
        command_dispatcher("exit_app", Json::object(), [](CommandResult) { std::_Exit(4); });
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(0), "");
  std::string log = testing::read_file(dir / "Zamrel.log");
  // The search starts at "][", so whatever precedes it on the line is not compared, while the
  // newline at the end requires the message to stop there.
  EXPECT_NE(log.find("][app_lib][ERROR] failed to exit: loop gone\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace zamrel

namespace zamrel {
namespace {

// Declared records keep their key order on the way to the page; generic objects arrive sorted.
TEST(Events, PayloadsKeepTheOrderTheyWereBuiltWith) {
  std::vector<std::string> seen;
  // The sink stores the serialized text, because comparing JSON objects would not show their key
  // order. The list is read right after the two emits, so both must reach the sink before they
  // return.
  set_event_sink([&](std::string_view, const OrderedJson& payload) { seen.push_back(payload.dump()); });
  OrderedJson declared;
  declared["videoId"] = "v";
  declared["progress"] = 50.0;
  emit_to_windows("download-progress", declared);
  // The same two fields in the same order, but in a plain Json, which sorts its keys: "progress"
  // comes out before "videoId".
  emit_to_windows("download-progress", Json{{"videoId", "v"}, {"progress", 50.0}});
  set_event_sink(nullptr);
  EXPECT_EQ(seen,
            (std::vector<std::string>{R"({"videoId":"v","progress":50.0})", R"({"progress":50.0,"videoId":"v"})"}));
}

}  // namespace
}  // namespace zamrel
