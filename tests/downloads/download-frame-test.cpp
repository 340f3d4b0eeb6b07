// The download frame and the registry protocol with fake engine tasks: pause marks, the
// generation counter, one writer per video id and per partial file, and the file steps before the
// engine starts; a named pipe in the partial file's place with the real engines.
#include "downloads/download-frame.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "downloads/volumes.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "runtime/task.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
using zamrel::testing::read_file;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

// A fake engine that runs until it is cancelled or aborted (or `patience` passes, then completes).
struct WaitingEngine {
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  std::atomic<bool> saw_cancel{false};
  std::chrono::milliseconds patience{5000};
  std::function<void()> on_start;

  Engine engine() {
    return [this](const EngineInput& input) -> CommandResult {
      if (running.fetch_add(1) > 0) overlap.fetch_add(1);
      started.fetch_add(1);
      if (on_start) on_start();
      auto deadline = std::chrono::steady_clock::now() + patience;
      while (std::chrono::steady_clock::now() < deadline) {
        if (input.cancel_flag->load() || input.abort.stop_requested()) {
          saw_cancel = true;
          running.fetch_sub(1);
          return paused_result();
        }
        std::this_thread::sleep_for(2ms);
      }
      running.fetch_sub(1);
      return completed_result(1, 1);
    };
  }
};

FrameRequest request_for(const std::filesystem::path& target, const std::string& id) {
  FrameRequest request;
  request.url = "http://127.0.0.1:9/x";
  request.local_path = target;
  request.video_id = id;
  return request;
}

bool registered(AppState& state, const std::string& id) {
  return state.download_tasks.with([&](auto& tasks) { return tasks.contains(id); });
}

void wait_until(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(condition());
}

TEST(DownloadFrame, PauseBeforeStartMarksTheIdUntilStartClearsIt) {
  TempDir dir;
  AppState state;
  WaitingEngine fake;
  fake.patience = 50ms;
  EXPECT_EQ(run_command("pause_download", {{"videoId", "v1"}}, state), Json(false));
  auto result = run_download_frame(state, request_for(dir / "a.mov", "v1"), fake.engine());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, paused_result());
  EXPECT_FALSE(registered(state, "v1"));

  EXPECT_EQ(run_command("start_download_transfer", {{"videoId", "v1"}}, state), Json(true));
  result = run_download_frame(state, request_for(dir / "a.mov", "v1"), fake.engine());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->dump(), R"({"expectedSize":1,"finalSize":1,"status":"completed"})");
}

TEST(DownloadFrame, PauseStopsARunningTaskOnce) {
  TempDir dir;
  AppState state;
  WaitingEngine fake;
  auto command = std::async(std::launch::async,
                            [&] { return run_download_frame(state, request_for(dir / "a.mov", "v1"), fake.engine()); });
  wait_until([&] { return fake.started.load() == 1 && registered(state, "v1"); });
  EXPECT_EQ(run_command("pause_download", {{"videoId", "v1"}}, state), Json(true));
  EXPECT_EQ(run_command("pause_download", {{"videoId", "v1"}}, state), Json(false));
  auto result = command.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, paused_result());
  EXPECT_TRUE(fake.saw_cancel);
}

TEST(DownloadFrame, PauseAllWithNothingRunningStillRaisesTheGeneration) {
  AppState state;
  EXPECT_EQ(run_command("pause_all_downloads", Json::object(), state), Json(0));
  EXPECT_EQ(state.download_generation.load(), 1u);
}

TEST(DownloadFrame, PauseAllDuringStartUpCancelsTheStartingCommand) {
  TempDir dir;
  AppState state;
  WaitingEngine fake;
  // The pause lands while the command is between its generation snapshot and its race check
  // (or just after registering): either way the command ends paused.
  fake.on_start = [&] { run_command("pause_all_downloads", Json::object(), state); };
  auto result = run_download_frame(state, request_for(dir / "a.mov", "v1"), fake.engine());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, paused_result());
  EXPECT_TRUE(fake.saw_cancel);

  // A command that starts after the pause is not affected.
  fake.on_start = nullptr;
  fake.patience = 20ms;
  result = run_download_frame(state, request_for(dir / "a.mov", "v1"), fake.engine());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "completed");
}

TEST(DownloadFrame, SecondCommandForTheSameIdStopsTheFirstAndNeverOverlapsIt) {
  TempDir dir;
  AppState state;
  WaitingEngine first, second;
  second.patience = 3000ms;
  auto a = std::async(std::launch::async,
                      [&] { return run_download_frame(state, request_for(dir / "a.mov", "v1"), first.engine()); });
  wait_until([&] { return first.started.load() == 1 && registered(state, "v1"); });
  auto b = std::async(std::launch::async,
                      [&] { return run_download_frame(state, request_for(dir / "a.mov", "v1"), second.engine()); });
  auto a_result = a.get();
  ASSERT_TRUE(a_result);
  EXPECT_EQ(*a_result, paused_result());
  wait_until([&] { return second.started.load() == 1; });
  EXPECT_EQ(first.running.load(), 0);
  // The first command's end did not take the second one's entry with it: a pause still reaches it.
  wait_until([&] { return registered(state, "v1"); });
  EXPECT_EQ(run_command("pause_download", {{"videoId", "v1"}}, state), Json(true));
  auto b_result = b.get();
  ASSERT_TRUE(b_result);
  EXPECT_EQ(*b_result, paused_result());
}

// One writer per partial file as well as per id: ids that differ only in punctuation name the same
// partial file, so a second command stops the first as it does for a repeated id.
TEST(DownloadFrame, CommandsThatShareAnIdOrAPartialFileNeverOverlap) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string second_id;
    const char* second_target;
    bool shared;
  };
  ASSERT_EQ(partial_download_path(dir / "a.mov", "v_1"), partial_download_path(dir / "a.mov", "v.1"));
  for (const Case& c : std::vector<Case>{
           {"same id, same target", "v_1", "a.mov", true},
           {"same id, other target", "v_1", "b.mov", true},
           {"ids that differ only in punctuation", "v.1", "a.mov", true},
           {"other id, other target", "v2", "b.mov", false},
       }) {
    SCOPED_TRACE(c.name);
    AppState state;
    WaitingEngine fake;  // both commands run it, so `overlap` counts one beside the other
    auto a = std::async(std::launch::async,
                        [&] { return run_download_frame(state, request_for(dir / "a.mov", "v_1"), fake.engine()); });
    wait_until([&] { return fake.started.load() == 1 && registered(state, "v_1"); });
    auto b = std::async(std::launch::async, [&] {
      return run_download_frame(state, request_for(dir / c.second_target, c.second_id), fake.engine());
    });
    wait_until([&] { return fake.started.load() == 2 && registered(state, c.second_id); });
    EXPECT_EQ(fake.overlap.load(), c.shared ? 0 : 1);
    if (c.shared) {
      auto a_result = a.get();
      ASSERT_TRUE(a_result);
      EXPECT_EQ(*a_result, paused_result());
    } else {
      EXPECT_EQ(run_command("pause_download", {{"videoId", "v_1"}}, state), Json(true));
      EXPECT_EQ(*a.get(), paused_result());
    }
    EXPECT_EQ(run_command("pause_download", {{"videoId", c.second_id}}, state), Json(true));
    auto b_result = b.get();
    ASSERT_TRUE(b_result);
    EXPECT_EQ(*b_result, paused_result());
  }
}

// A named pipe at the partial file's name used to hold the engine in open() for ever, and with it
// the id's slot: the command now fails at once, and the next one downloads once the pipe is gone.
TEST(DownloadFrame, ANamedPipeAtThePartialNameFailsTheCommandInsteadOfHangingIt) {
  test_support::ShortWaits waits;
  testing::HttpFixture server;
  const std::string body = testing::pattern_bytes(64 * 1024, 5);
  server.set_route("/media.bin", {.body = body});
  TempDir dir;
  AppState state;
  for (const std::string& command : std::vector<std::string>{"download_file_resumable", "download_file_parallel"}) {
    SCOPED_TRACE(command);
    const auto target = dir / (command + ".mov");
    const auto partial = partial_download_path(target, "v1");
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    const Json args = {{"url", server.url("/media.bin")}, {"localPath", target.native()}, {"videoId", "v1"}};
    auto refused = run_command(command, args, state);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("found a named pipe where a regular file belongs"), std::string::npos)
        << refused.error();
    EXPECT_FALSE(registered(state, "v1"));

    std::filesystem::remove(partial);
    auto done = run_command(command, args, state);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["status"], "completed");
    EXPECT_EQ(read_file(target), body);
  }
}

TEST(DownloadFrame, EngineFaultFailsTheCommand) {
  TempDir dir;
  AppState state;
  auto result = run_download_frame(state, request_for(dir / "a.mov", "v1"),
                                   [](const EngineInput&) -> CommandResult { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("boom"), std::string::npos);
  EXPECT_FALSE(registered(state, "v1"));
}

TEST(DownloadFrame, RefusesBadTargetsBeforeTouchingAnything) {
  TempDir dir;
  AppState state;
  std::filesystem::create_directories(dir / "folder");
  const std::string gone = "/media/zamrel-test-user/ZamrelGoneDrive/a.mov";
  // A drive the app saw on an earlier run, not mounted now (the desktop removed its mount folder).
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  write_file(dir / "data" / "com.zamrel.downloader" / kRememberedVolumesFileName,
             R"({"volumes": ["/media/zamrel-test-user/ZamrelGoneDrive"]})");
  reset_remembered_volumes();
  struct Case {
    std::filesystem::path target;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"relative/a.mov", "Invalid download path: the target must be an absolute path"},
           {dir / "x" / ".." / "a.mov", "Invalid download path: the target must not contain '.' or '..' components"},
           {dir / "folder", "Download target is a directory, not a file"},
           {dir / std::string(256, 'a'),
            "Invalid download path: the file name is 256 bytes long, more than the 255 bytes a file name may have"},
           {gone,
            "Drive '/media/zamrel-test-user/ZamrelGoneDrive' isn't connected (EDRIVE: target volume is not mounted). "
            "Plug the drive back in and the download will resume automatically."},
       }) {
    bool ran = false;
    auto result = run_download_frame(state, request_for(c.target, "v1"), [&](const EngineInput&) -> CommandResult {
      ran = true;
      return paused_result();
    });
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(ran);
  }
  EXPECT_FALSE(std::filesystem::exists("/media/zamrel-test-user"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  ::unsetenv("XDG_DATA_HOME");
  reset_remembered_volumes();
}

TEST(DownloadFrame, PreparesFilesBeforeTheEngine) {
  TempDir dir;
  AppState state;
  const auto target = dir / "sub" / "deeper" / "a.mov";
  const auto partial = partial_download_path(target, "v1");
  const auto manifest = download_manifest_path(partial);
  EngineInput seen;
  Engine record = [&](const EngineInput& input) -> CommandResult {
    seen = input;
    return paused_result();
  };

  // Missing folders are created.
  ASSERT_TRUE(run_download_frame(state, request_for(target, "v1"), record));
  EXPECT_TRUE(std::filesystem::is_directory(target.parent_path()));
  EXPECT_EQ(seen.offset, 0u);
  EXPECT_EQ(seen.partial_path, partial);
  EXPECT_EQ(seen.manifest_path, manifest);

  // A file at the target stays at its name: the engine writes a partial file of its own beside it.
  write_file(target, "12345");
  ASSERT_TRUE(run_download_frame(state, request_for(target, "v1"), record));
  EXPECT_EQ(read_file(target), "12345");
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(seen.offset, 0u);
  EXPECT_FALSE(seen.finished_target);

  // One this app completed names the version it came from, which the engine may confirm in place.
  ASSERT_EQ(::setxattr(target.c_str(), kSourceVersionAttribute, "\"v1\"", 4, 0), 0);
  ASSERT_TRUE(run_download_frame(state, request_for(target, "v1"), record));
  ASSERT_TRUE(seen.finished_target);
  EXPECT_EQ(seen.finished_target->version, "\"v1\"");
  EXPECT_EQ(seen.finished_target->size, 5u);
  EXPECT_EQ(read_file(target), "12345");

  // A manifest beside it belongs to the parallel engine.
  write_file(manifest, "{}");
  auto refused = run_download_frame(state, request_for(target, "v1"), record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "PARALLEL_STATE: partial file belongs to a parallel download — use download_file_parallel");

  // Overwrite deletes the partial data of earlier attempts and starts from zero; the file at the
  // target stays until the finished download replaces it.
  write_file(target, "old");
  write_file(partial, "partial");
  FrameRequest overwrite = request_for(target, "v1");
  overwrite.overwrite = true;
  ASSERT_TRUE(run_download_frame(state, overwrite, record));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(manifest));
  EXPECT_EQ(seen.offset, 0u);
  EXPECT_FALSE(seen.finished_target);
}

TEST(DownloadFrame, CommandArgumentsAreReadFirst) {
  AppState state;
  auto result = run_command("download_file_parallel",
                            {{"url", "u"}, {"localPath", "/tmp/x"}, {"videoId", "v"}, {"numWorkers", "eight"}}, state);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("invalid args `numWorkers` for command `download_file_parallel`"))
      << result.error();
}

}  // namespace
}  // namespace zamrel
