// Child processes: streams, exit status, time limits, stops, program lookup and detached starts.
#include "runtime/child-process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace zamrel {
namespace {

TEST(ChildProcess, CollectsBothStreamsAndExitCode) {
  // A non-zero exit still gives a result with a value: the error side is for a program that could
  // not be started, and succeeded() tells how it ended.
  auto result = run_child({.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out, "out\n");
  EXPECT_EQ(result->err, "err\n");
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->succeeded());
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
  // Without arguments cat copies its standard input until the end, so an inherited terminal would
  // leave it waiting; the null device ends at once.
  auto result = run_child({.argv = {"cat"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->out, "");
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 300000 bytes are more than a pipe holds by default (64 KiB). A parent that read one stream to
  // its end before touching the other would deadlock in either order, since the shell keeps both
  // open until it has written both.
  auto result = run_child({.argv = {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out.size(), 300000u);
  EXPECT_EQ(result->err.size(), 300000u);
}

TEST(ChildProcess, TimeoutKillsTheChildAndItsChildren) {
  auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipes. If only the shell were killed, that sleep
  // could hold them open for 30 seconds, which the 5-second limit below would catch.
  auto result =
      run_child({.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// True while the process exists and is not a zombie (field 3 of /proc/<pid>/stat is its state).
bool is_running(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  // No stat file means that the process is gone and has been reaped.
  if (!f) return false;
  char buffer[512] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  std::string_view stat(buffer, n);
  // The program name in field 2 stands in parentheses and may itself contain spaces or a closing
  // one, so the search runs from the end. In "42 (a) b) S 1" the last ')' is followed by a space
  // and then the state S, hence the offset of 2.
  auto paren = stat.rfind(')');
  return paren != std::string_view::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A signalled process ends when it is next scheduled, not at once.
bool ends_soon(pid_t pid) {
  // Waits at most 1000 times 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && is_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !is_running(pid);
}

TEST(ChildProcess, AStopAsksTheGroupToEndThenKillsItAfterTheGrace) {
  struct Case {
    std::string name;
    std::string script;  // prints the pid of a second member of its group, then waits
    int signal;
  };
  // An ignored signal stays ignored across fork and exec, so in the second case the background
  // sleep ignores SIGTERM as well as the shell. Both then last until the SIGKILL that follows the
  // 200 ms grace.
  const Case cases[] = {
      {"ends on SIGTERM", "sleep 30 & echo $!; wait", SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; sleep 30 & echo $!; wait", SIGKILL},
  };
  for (const Case& c : cases) {
    std::stop_source stop;
    std::string printed;
    auto result = run_child({.argv = {"/bin/sh", "-c", c.script},
                             .stop = stop.get_token(),
                             .stop_grace = std::chrono::milliseconds(200),
                             .on_stdout = [&](std::string_view piece) {
                               printed += piece;
                               // Output may arrive in pieces, so the stop waits for the newline:
                               // by then the pid is complete for the stoi below, and the trap of
                               // the second script is already in place.
                               if (printed.find('\n') != std::string::npos) stop.request_stop();
                             }});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->stopped) << c.name;
    EXPECT_EQ(result->signal, c.signal) << c.name;
    EXPECT_FALSE(result->succeeded()) << c.name;
    EXPECT_TRUE(ends_soon(std::stoi(printed))) << c.name;  // the rest of the group goes with it
  }

  // A stop requested before the start: the program never runs.
  char dir_template[] = "/tmp/zamrel-child-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string marker = std::string(dir_template) + "/ran";
  std::stop_source stopped;
  stopped.request_stop();
  // The first argument after the script becomes $0, so the shell would create the marker file if
  // it ran at all.
  auto never = run_child({.argv = {"/bin/sh", "-c", "echo > \"$0\"", marker}, .stop = stopped.get_token()});
  ASSERT_TRUE(never.has_value()) << never.error();
  EXPECT_TRUE(never->stopped);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir_template);
}

TEST(ChildProcess, AFailedWaitIsNoFailureToStart) {
  // With SIGCHLD ignored the system reaps children itself, so waiting for one fails.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  auto result = run_child({.argv = {"/bin/sh", "-c", "echo out"}});
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The text is the system's message for ECHILD. The failed wait is reported beside the collected
  // output and does not replace it, yet it rules out success because the exit status is unknown.
  EXPECT_EQ(result->wait_error, "No child processes");
  EXPECT_EQ(result->out, "out\n");
  EXPECT_FALSE(result->succeeded());
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  auto result = run_child({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(result.has_value());
  // The failed exec reaches the caller as the system's reason, not as an exit code of a child.
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST(ChildProcess, PathLookupSkipsRelativeEntries) {
  ::setenv("PATH", ".:relative:/bin:/usr/bin", 1);
  // The relative entries come first in PATH, and the result must still be absolute. With "." as
  // the sole entry nothing is found.
  auto found = find_program("sh");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->is_absolute());
  ::setenv("PATH", ".", 1);
  EXPECT_FALSE(find_program("sh").has_value());
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
}

}  // namespace
}  // namespace zamrel

namespace zamrel {
namespace {

TEST(ChildProcess, DetachedInheritingLeadsASessionOfItsOwn) {
  char dir_template[] = "/tmp/zamrel-child-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string out = std::string(dir_template) + "/ids";
  // Field 6 of /proc/<pid>/stat is the session id.
  auto pid = spawn_detached_inheriting(
      {"/bin/sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out});
  ASSERT_TRUE(pid.has_value()) << pid.error();
  std::string ids;
  // Polls for up to 5 seconds, as a detached child gives no end to wait for. The script renames
  // its finished file into place, so a line that is read is whole.
  for (int i = 0; i < 500 && ids.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (FILE* f = std::fopen(out.c_str(), "r")) {
      char buffer[64] = {};
      if (std::fgets(buffer, sizeof buffer, f)) ids = buffer;
      std::fclose(f);
    }
  }
  std::filesystem::remove_all(dir_template);
  // The script prints its own pid and then its session id. Both equal the returned pid only if the
  // child leads its session and no intermediate process's pid was returned.
  EXPECT_EQ(ids, std::to_string(*pid) + " " + std::to_string(*pid) + "\n");
  // Although the child is detached, a failed exec is still reported to the caller.
  EXPECT_FALSE(spawn_detached_inheriting({"/nonexistent/program"}).has_value());
}

}  // namespace
}  // namespace zamrel
