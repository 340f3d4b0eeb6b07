// Child processes: streams, exit status, time limits, program lookup and detached starts.
#include "runtime/child-process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace zamrel {
namespace {

TEST(ChildProcess, CollectsBothStreamsAndExitCode) {
  auto result = run_child({.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out, "out\n");
  EXPECT_EQ(result->err, "err\n");
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->succeeded());
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
  auto result = run_child({.argv = {"cat"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->out, "");
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  auto result = run_child({.argv = {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out.size(), 300000u);
  EXPECT_EQ(result->err.size(), 300000u);
}

TEST(ChildProcess, TimeoutKillsTheChildAndItsChildren) {
  auto started = std::chrono::steady_clock::now();
  auto result =
      run_child({.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  auto result = run_child({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST(ChildProcess, PathLookupSkipsRelativeEntries) {
  ::setenv("PATH", ".:relative:/bin:/usr/bin", 1);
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
  for (int i = 0; i < 500 && ids.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (FILE* f = std::fopen(out.c_str(), "r")) {
      char buffer[64] = {};
      if (std::fgets(buffer, sizeof buffer, f)) ids = buffer;
      std::fclose(f);
    }
  }
  std::filesystem::remove_all(dir_template);
  EXPECT_EQ(ids, std::to_string(*pid) + " " + std::to_string(*pid) + "\n");
  EXPECT_FALSE(spawn_detached_inheriting({"/nonexistent/program"}).has_value());
}

}  // namespace
}  // namespace zamrel
