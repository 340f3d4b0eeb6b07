// The download fault matrix: both engines through the real download commands, against a scripted
// server that kills the process, drops connections or answers 503 bursts. After every fault the
// partial data holds only bytes of the object at their place, nothing durable is lost, and the
// reruns end with the file byte for byte.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace test_support;
using zamrel::testing::HttpFixture;
using zamrel::testing::pattern_bytes;
using zamrel::testing::Route;
using zamrel::testing::TempDir;

const bool kInMemory = prefer_memory_tmpdir();

constexpr std::uint64_t kMiB = 1024 * 1024;
// Three chunks for the parallel engine, the last one short.
constexpr std::uint64_t kTotal = 2 * kChunkBytes + 12345;
constexpr std::string_view kPath = "/media.bin";

enum class Engine { Resumable, Parallel };

const char* command_of(Engine engine) {
  return engine == Engine::Parallel ? "download_file_parallel" : "download_file_resumable";
}

const std::string& object_bytes() {
  static const std::string* bytes = new std::string(pattern_bytes(kTotal, 41));
  return *bytes;
}

// What one download leaves on disk between runs.
struct Download {
  std::filesystem::path target;
  std::string video_id;
  std::filesystem::path partial() const { return partial_download_path(target, video_id); }
  std::filesystem::path manifest() const { return download_manifest_path(partial()); }

  std::set<std::uint64_t> listed_chunks() const {
    auto saved = load_parallel_manifest(manifest(), video_id, kTotal, kChunkBytes);
    if (!saved) return {};
    return {saved->completed.begin(), saved->completed.end()};
  }

  // Bytes a rerun may keep: the partial's gapless prefix (single stream) or the listed chunks.
  std::uint64_t durable(Engine engine) const {
    std::error_code ec;
    if (engine == Engine::Parallel) return durable_bytes(listed_chunks(), kTotal, kChunkBytes);
    auto size = std::filesystem::file_size(partial(), ec);
    return ec ? 0 : size;
  }

  // Nothing corrupted: no target yet, and everything a rerun would keep is the object's own bytes.
  void expect_sound(Engine engine, const std::string& when) const {
    EXPECT_FALSE(std::filesystem::exists(target)) << when;
    if (!std::filesystem::exists(partial())) return;
    const std::string held = file_bytes(partial());
    const std::string& body = object_bytes();
    if (engine == Engine::Resumable) {
      ASSERT_LE(held.size(), body.size()) << when;
      EXPECT_TRUE(held == std::string_view(body).substr(0, held.size())) << when << ": partial is not a prefix";
      return;
    }
    for (std::uint64_t index : listed_chunks()) {
      const std::uint64_t first = index * kChunkBytes;
      const std::uint64_t length = chunk_length(index, kTotal, kChunkBytes);
      ASSERT_GE(held.size(), first + length) << when;
      EXPECT_TRUE(std::string_view(held).substr(first, length) == std::string_view(body).substr(first, length))
          << when << ": listed chunk " << index << " differs from the object";
    }
  }

  void expect_finished() const {
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), kTotal);
    EXPECT_EQ(sha256_hex(file_bytes(target)), sha256_hex(object_bytes()));
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(manifest()));
  }
};

// ---- kill -9 of the harness -----------------------------------------------------------------

// Exit status, or nothing while the child still runs.
std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  if (done == pid) return status;
  return std::nullopt;
}

class KillMatrix : public ::testing::TestWithParam<Engine> {};

// Twenty kills at points drawn from a fixed seed: each run is held once the server has sent a
// random share of what the run still has to fetch, killed with SIGKILL there, and the next run
// resumes from what the last one left.
TEST_P(KillMatrix, TwentyKillsThenTheRerunFinishesByteExact) {
  ASSERT_TRUE(std::filesystem::exists(harness_path())) << "build zamrel-download-harness first: " << harness_path();
  const Engine engine = GetParam();
  constexpr int kKills = 20;
  std::mt19937_64 random(engine == Engine::Parallel ? 20260 : 20261);
  HttpFixture server;
  TempDir dir;
  const Download download{dir / "out" / "media.bin", "kill-matrix"};
  std::vector<std::string> args = {harness_path().native(), engine == Engine::Parallel ? "parallel" : "resumable",
                                   server.url(kPath), download.target.native(), download.video_id};
  if (engine == Engine::Parallel) args.insert(args.end(), {"--workers", "2"});
  const auto out = dir / "harness.out";

  std::uint64_t kept = 0;
  std::set<std::uint64_t> listed;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::string when = "kill " + std::to_string(kill);
    // The parallel run's probe takes one body byte before the chunks.
    const std::uint64_t to_send = kTotal - kept + (engine == Engine::Parallel ? 1 : 0);
    const std::uint64_t hold_at = random() % to_send;
    server.set_route(std::string(kPath), {.body = object_bytes(), .hold_after_bytes = hold_at});

    pid_t child = spawn_harness(args, out);
    ASSERT_GT(child, 0);
    std::optional<int> ended;
    for (auto limit = std::chrono::steady_clock::now() + 120s;
         !server.holding() && !ended && std::chrono::steady_clock::now() < limit;)
      if (!(ended = reap(child, false))) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(server.holding() || ended) << when << ": no kill point within two minutes";
    ASSERT_FALSE(ended) << when << ": the run ended before its kill point " << hold_at << ": "
                        << testing::read_file(out);
    ::kill(child, SIGKILL);
    int status = *reap(child, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << when;
    server.release_hold();

    download.expect_sound(engine, when);
    // Nothing durable is lost: what one run kept, the next keeps too.
    const std::uint64_t now_kept = download.durable(engine);
    EXPECT_GE(now_kept, kept) << when;
    if (engine == Engine::Parallel) {
      const auto now_listed = download.listed_chunks();
      EXPECT_TRUE(std::includes(now_listed.begin(), now_listed.end(), listed.begin(), listed.end())) << when;
      listed = now_listed;
    }
    kept = now_kept;
    if (::testing::Test::HasFatalFailure()) return;
  }

  server.set_route(std::string(kPath), {.body = object_bytes(), .hold_after_bytes = kTotal + 1});
  pid_t last = spawn_harness(args, out);
  ASSERT_GT(last, 0);
  int status = *reap(last, true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testing::read_file(out);
  download.expect_finished();
  // The last run fetched only what the killed runs had not made durable.
  EXPECT_LE(server.route_bytes_sent(std::string(kPath)), kTotal - kept + 1);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, KillMatrix, ::testing::Values(Engine::Resumable, Engine::Parallel),
                         [](const auto& info) { return info.param == Engine::Parallel ? "Parallel" : "Resumable"; });

// ---- flaky network and 503 bursts -----------------------------------------------------------

// A 503 burst of `count` answers that begins with the route's `at`-th request.
std::function<void(Route&, const testing::RecordedRequest&)> burst_at(int at, int count) {
  auto seen = std::make_shared<int>(0);
  return [seen, at, count](Route& route, const testing::RecordedRequest&) {
    if (++*seen == at) route.fail_next = count;
  };
}

struct FaultRow {
  std::string name;
  Engine engine;
  std::uint64_t workers;
  std::function<void(Route&)> fault;
  // The fault stays for this many runs, then the server answers cleanly (0: it never lifts).
  int lifted_after;
  // Runs until the file is complete: exactly (when the fault decides it) or at most.
  int runs;
  bool exact;
};

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrix, RerunsEndByteExactAndNothingIsLost) {
  const FaultRow& row = GetParam();
  ShortWaits waits;
  HttpFixture server;
  TempDir dir;
  const Download download{dir / "out" / "media.bin", "fault-" + row.name};
  Route route{.body = object_bytes()};
  row.fault(route);
  server.set_route(std::string(kPath), route);
  Json args = {{"url", server.url(kPath)}, {"localPath", download.target.native()}, {"videoId", download.video_id}};
  if (row.engine == Engine::Parallel) args["numWorkers"] = row.workers;

  AppState state;
  std::uint64_t kept = 0;
  int run = 0;
  for (;;) {
    ++run;
    ASSERT_LE(run, row.runs) << "the download did not finish within " << row.runs << " runs";
    if (row.lifted_after > 0 && run == row.lifted_after + 1)
      server.set_route(std::string(kPath), {.body = object_bytes()});
    auto result = run_command(command_of(row.engine), args, state);
    if (result) {
      EXPECT_EQ((*result)["status"], "completed") << result->dump();
      EXPECT_EQ((*result)["finalSize"], kTotal);
      break;
    }
    const std::string when = "run " + std::to_string(run) + " (" + result.error() + ")";
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(result.error().find("SOURCE_CHANGED"), std::string::npos) << when;
    download.expect_sound(row.engine, when);
    const std::uint64_t now_kept = download.durable(row.engine);
    EXPECT_GE(now_kept, kept) << when;
    kept = now_kept;
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (row.exact) {
    EXPECT_EQ(run, row.runs);
  }
  download.expect_finished();
}

const FaultRow kFaultRows[] = {
    // Each answer ends after 8 MiB; each rerun continues where the partial file ends.
    {"ResumableDropEvery8MiB", Engine::Resumable, 1, [](Route& r) { r.drop_every_bytes = 8 * kMiB; }, 0,
     static_cast<int>(kTotal / (8 * kMiB)) + 1, true},
    // A chunk counts only once all its 32 MiB are in, so a drop every 8 MiB fails each of its three
    // attempts: every run fails cleanly and lists nothing, and once the network heals one run finishes.
    {"ParallelDropEvery8MiB", Engine::Parallel, 1, [](Route& r) { r.drop_every_bytes = 8 * kMiB; }, 3, 4, true},
    // Drops further apart than a chunk: the chunk retries mend them within the run or the next.
    {"ParallelDropEvery40MiB", Engine::Parallel, 2, [](Route& r) { r.drop_every_bytes = 40 * kMiB; }, 0, 3, false},
    // The first three answers are 503: three runs fail without touching anything, the fourth finishes.
    {"Resumable503BurstAtStart", Engine::Resumable, 1, [](Route& r) { r.before_answer = burst_at(1, 3); }, 0, 4, true},
    // A drop at 24 MiB, then a burst of three 503s for the resumes: the partial file waits them out.
    {"Resumable503BurstMidDownload", Engine::Resumable, 1,
     [](Route& r) {
       r.drop_every_bytes = 24 * kMiB;
       r.before_answer = burst_at(2, 3);
     },
     0, 6, true},
    // Two 503s on the first chunk: its retries absorb them inside one run.
    {"Parallel503BurstOfTwo", Engine::Parallel, 1, [](Route& r) { r.before_answer = burst_at(2, 2); }, 0, 1, true},
    // Three 503s on the second chunk exhaust its attempts: the run fails with the first chunk
    // listed, and the rerun fetches only the rest.
    {"Parallel503BurstOfThree", Engine::Parallel, 1, [](Route& r) { r.before_answer = burst_at(3, 3); }, 0, 2, true},
    // 503s on the chunks of two workers at once, the retries interleaved.
    {"Parallel503BurstTwoWorkers", Engine::Parallel, 2, [](Route& r) { r.before_answer = burst_at(2, 4); }, 0, 3,
     false},
};

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kFaultRows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zamrel
