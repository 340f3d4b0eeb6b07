#include "runtime/child-process.h"

#include <gtest/gtest.h>

#include <chrono>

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
  auto result = run_child({.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"}, .timeout = std::chrono::milliseconds(200)});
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
