// Crash safety of the parallel engine: the download harness is killed with SIGKILL in the middle
// of a download from nginx; a second run finishes it byte for byte and fetches only what the
// manifest did not already vouch for.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "fixtures/http-fixture.h"
#include "fixtures/nginx-fixture.h"
#include "fixtures/temp-dir.h"

namespace zamrel {
namespace {

using namespace test_support;
using zamrel::testing::NginxFixture;
using zamrel::testing::NginxRequest;
using zamrel::testing::pattern_bytes;
using zamrel::testing::TempDir;

const bool kInMemory = prefer_memory_tmpdir();

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::uint64_t bytes_sent(const NginxFixture& nginx, std::size_t from_line) {
  auto log = nginx.requests();
  std::uint64_t sum = 0;
  for (std::size_t i = from_line; i < log.size(); ++i) sum += log[i].body_bytes;
  return sum;
}

TEST(CrashSafety, KilledParallelDownloadResumesFromItsManifest) {
  ASSERT_TRUE(std::filesystem::exists(harness_path())) << "build zamrel-download-harness first: " << harness_path();
  constexpr std::uint64_t kTotal = 6 * kChunkBytes + 12345;  // 7 chunks, the last one short
  const std::string body = pattern_bytes(kTotal, 29);
  // Slow enough per connection that the kill lands between two waves of chunks.
  NginxFixture nginx({.limit_rate = "48m"});
  nginx.put_file("big.bin", body);
  TempDir dir;
  const auto target = dir / "out" / "big.bin";
  const auto manifest = download_manifest_path(partial_download_path(target, "crash-1"));
  const std::vector<std::string> args = {
      harness_path().native(), "parallel", nginx.url("/big.bin"), target.native(), "crash-1", "--workers", "2"};

  pid_t first = spawn_harness(args);
  ASSERT_GT(first, 0);
  // Kill as soon as the manifest vouches for some chunks but not all.
  std::size_t vouched = 0;
  wait_until(
      [&] {
        auto saved = load_parallel_manifest(manifest, "crash-1", kTotal, kChunkBytes);
        vouched = saved ? saved->completed.size() : 0;
        return vouched >= 2;
      },
      30s);
  ::kill(first, SIGKILL);
  int status = wait_exit(first);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(std::filesystem::exists(target)) << "the first run finished before the kill";
  auto saved = load_parallel_manifest(manifest, "crash-1", kTotal, kChunkBytes);
  ASSERT_TRUE(saved);
  ASSERT_LT(saved->completed.size(), 7u);

  // nginx logs a request of the killed run only when it notices the closed connection; let those
  // lines arrive before counting what the second run fetches.
  std::size_t first_run_lines = nginx.requests().size();
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1s);
    std::size_t now = nginx.requests().size();
    if (now == first_run_lines) break;
    first_run_lines = now;
  }
  pid_t second = spawn_harness(args);
  ASSERT_GT(second, 0);
  status = wait_exit(second);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sha256_hex(file_bytes(target)), sha256_hex(body));
  EXPECT_FALSE(std::filesystem::exists(manifest));
  // What the killed run had made durable was not fetched again.
  const std::uint64_t refetched = bytes_sent(nginx, first_run_lines);
  EXPECT_LT(refetched, kTotal);
  EXPECT_LE(refetched, kTotal - durable_bytes(saved->completed, kTotal, kChunkBytes) + 1);
}

}  // namespace
}  // namespace zamrel
