// Bytes are kept only on proof of their version: both engines, through the real download commands,
// against servers that make the proof hard (no validators at all, a 200 to a range past the end,
// If-Range ignored with a bare 416, a 416 that names another version, a date as the only validator).
// Each row starts from what an earlier attempt leaves (a partial of a run killed with SIGKILL, a
// whole partial of a run killed just before its rename, a finished download, a file the user put at
// the target), may replace the object by another of the same size, and runs the download again as
// the front end does (a retry from byte 0 after "partial discarded"). The target then holds the
// object the server serves now, whole, or what was there before; never a splice of two versions,
// never a stale file answered "completed"; and a finished file that is still current is confirmed
// with less than 1 KiB of body.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace test_support;
using zamrel::testing::etag_of;
using zamrel::testing::HttpFixture;
using zamrel::testing::pattern_bytes;
using zamrel::testing::Route;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

const bool kInMemory = prefer_memory_tmpdir();

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kPath = "/media.bin";
constexpr const char* kVideoId = "version-proof";
// A few MiB for the single stream and for every parallel row that needs no listed chunk; a kill of
// the parallel engine has to leave a listed chunk behind, so its object is just over one chunk.
constexpr std::uint64_t kSmall = 4 * kMiB + 4321;
constexpr std::uint64_t kOverOneChunk = kChunkBytes + 123457;
// A finished file confirmed in place moves less body than this.
constexpr std::uint64_t kConfirmBytes = 1024;
// Enough runs for a front end that retries once from byte 0 after a discarded partial.
constexpr int kMostRuns = 3;

const std::string kDay1 = "Tue, 01 Apr 2025 10:00:00 GMT";
const std::string kDay2 = "Wed, 02 Apr 2025 10:00:00 GMT";

enum class Engine { Resumable, Parallel };

// What the earlier attempt left beside or at the target.
enum class Start {
  // The download harness was killed with SIGKILL part-way through the object.
  Killed,
  // Every byte of the object in the partial file with its version recorded, as a run killed
  // between its last sync and its rename leaves it.
  WholePartial,
  // A download this app completed: the target, with the version it came from noted on it.
  Finished,
  // A file the user put at the target (no version noted on it) that holds the object's bytes.
  UserFile,
};

struct Row {
  std::string name;
  // The server's behaviour; the body (and a date, when it sends one) is set by the test.
  Route server;
  Start start;
  // The object is replaced by another of the same size (and a later date) before the rerun.
  bool replaced;
};

const std::vector<Row>& rows() {
  static const auto* table = new std::vector<Row>{
      // A server without validators: nothing proves what a partial holds.
      {"NoValidatorsKilledThenReplaced", {.send_etag = false}, Start::Killed, true},
      {"NoValidatorsKilledUnchanged", {.send_etag = false}, Start::Killed, false},
      // A weak tag proves no byte either, even one that stays the same across the replacement.
      {"WeakTagOnlyKilledThenReplaced", {.etag = "W/\"v1\""}, Start::Killed, true},
      // A range past the end answered with the whole object (as apache2 and lighttpd do).
      {"RangePastEndAs200FinishedUnchanged", {.unsatisfiable_as_200 = true}, Start::Finished, false},
      {"RangePastEndAs200FinishedReplaced", {.unsatisfiable_as_200 = true}, Start::Finished, true},
      // If-Range ignored, and a 416 that names no version.
      {"IfRangeIgnoredBare416FinishedUnchanged", {.if_range = false}, Start::Finished, false},
      {"IfRangeIgnoredBare416FinishedReplaced", {.if_range = false}, Start::Finished, true},
      {"IfRangeIgnoredBare416WholePartialReplaced", {.if_range = false}, Start::WholePartial, true},
      {"IfRangeIgnoredBare416WholePartialUnchanged", {.if_range = false}, Start::WholePartial, false},
      {"IfRangeIgnoredBare416UserFileReplaced", {.if_range = false}, Start::UserFile, true},
      // If-Range ignored, and a 416 that names the version it serves.
      {"Named416WholePartialReplaced", {.if_range = false, .validators_on_416 = true}, Start::WholePartial, true},
      {"Named416WholePartialUnchanged", {.if_range = false, .validators_on_416 = true}, Start::WholePartial, false},
      {"Named416FinishedReplaced", {.if_range = false, .validators_on_416 = true}, Start::Finished, true},
      {"Named416FinishedUnchanged", {.if_range = false, .validators_on_416 = true}, Start::Finished, false},
      // A date as the only validator.
      {"LastModifiedOnlyKilledThenReplaced", {.send_etag = false, .last_modified = kDay1}, Start::Killed, true},
      {"LastModifiedOnlyFinishedUnchanged", {.send_etag = false, .last_modified = kDay1}, Start::Finished, false},
      {"LastModifiedOnlyFinishedReplaced", {.send_etag = false, .last_modified = kDay1}, Start::Finished, true},
  };
  return *table;
}

struct Case {
  Row row;
  Engine engine;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Row& row : rows())
    for (Engine engine : {Engine::Resumable, Engine::Parallel}) all.push_back({row, engine});
  return all;
}

const char* engine_name(Engine engine) { return engine == Engine::Parallel ? "Parallel" : "Resumable"; }

void PrintTo(const Case& c, std::ostream* out) { *out << c.row.name << " (" << engine_name(c.engine) << ")"; }

std::uint64_t object_size(const Case& c) {
  return c.engine == Engine::Parallel && c.row.start == Start::Killed ? kOverOneChunk : kSmall;
}

// The validator an honest engine records for an answer of this route.
std::optional<std::string> validator_of(const Route& route) {
  if (route.send_etag) return route.etag.empty() ? etag_of(route.body) : route.etag;
  if (!route.last_modified.empty()) return route.last_modified;
  return std::nullopt;
}

// What a file holds, in words, for the failure messages.
std::string describe(const std::optional<std::string>& held, const std::string& old_body, const std::string& now) {
  if (!held) return "no file";
  if (*held == now) return "the object served now";
  if (*held == old_body) return "the object as it was before the replacement";
  if (held->size() != now.size()) return fmt::format("{} bytes of something else", held->size());
  std::uint64_t old_bytes = 0;
  std::uint64_t new_bytes = 0;
  std::uint64_t first_new = held->size();
  for (std::uint64_t i = 0; i < held->size(); ++i) {
    if ((*held)[i] == old_body[i]) ++old_bytes;
    if ((*held)[i] == now[i]) {
      ++new_bytes;
      if (first_new == held->size() && (*held)[i] != old_body[i]) first_new = i;
    }
  }
  return fmt::format("a splice: {} bytes match the old object, {} the new one, the new one's from byte {}", old_bytes,
                     new_bytes, first_new);
}

std::optional<std::string> file_at(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return file_bytes(path);
}

class VersionProof : public ::testing::TestWithParam<Case> {
 protected:
  const Case& param() const { return GetParam(); }
  Engine engine() const { return param().engine; }

  Json command_args(std::uint64_t size) const {
    Json args = {
        {"url", server.url(kPath)}, {"localPath", target.native()}, {"videoId", kVideoId}, {"expectedSize", size}};
    if (engine() == Engine::Parallel) args["numWorkers"] = 1;
    return args;
  }
  const char* command() const {
    return engine() == Engine::Parallel ? "download_file_parallel" : "download_file_resumable";
  }
  std::filesystem::path partial() const { return partial_download_path(target, kVideoId); }
  std::filesystem::path manifest() const { return download_manifest_path(partial()); }

  // The harness downloads `route`'s object and is killed with SIGKILL once the server has held the
  // transfer part-way and the run has made some of it durable.
  void kill_part_way(const Route& route) {
    ASSERT_TRUE(std::filesystem::exists(harness_path())) << "build zamrel-download-harness first: " << harness_path();
    const std::uint64_t size = route.body.size();
    Route holding = route;
    // The parallel run's probe takes one body byte; a single worker then fetches chunk 0 whole and
    // is held inside chunk 1. The single stream is held three quarters in.
    holding.hold_after_bytes = engine() == Engine::Parallel ? 1 + kChunkBytes + 64 * 1024 : size * 3 / 4;
    server.set_route(std::string(kPath), holding);
    std::vector<std::string> args = {harness_path().native(),
                                     engine() == Engine::Parallel ? "parallel" : "resumable",
                                     server.url(kPath),
                                     target.native(),
                                     kVideoId,
                                     "--expected",
                                     std::to_string(size)};
    if (engine() == Engine::Parallel) args.insert(args.end(), {"--workers", "1"});
    const auto out = work / "harness.out";
    pid_t child = spawn_harness(args, out);
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    auto reaped = [&] {
      if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
      return ended;
    };
    wait_until([&] { return server.holding() || reaped(); }, 120s);
    ASSERT_FALSE(ended) << "the run ended before its kill point: " << testing::read_file(out);
    // What the run made durable by then: the parallel engine's listed chunk, the single stream's
    // written bytes. A run that keeps nothing of this source is killed all the same.
    auto durable = [&] {
      if (engine() == Engine::Parallel) {
        auto saved = load_parallel_manifest(manifest(), kVideoId, size, kChunkBytes);
        return saved && !saved->completed.empty();
      }
      std::error_code ec;
      auto held = std::filesystem::file_size(partial(), ec);
      return !ec && held > 0;
    };
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !durable() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(5ms);
    kill_left_durable = durable();
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    server.release_hold();
    ASSERT_FALSE(std::filesystem::exists(target)) << "the run finished before the kill";
  }

  // What a run killed after its last sync and before its rename leaves: the whole object in the
  // partial file, with the version it came from recorded where the engine keeps it.
  void leave_whole_partial(const Route& route) {
    const std::uint64_t size = route.body.size();
    write_file(partial(), route.body);
    const std::optional<std::string> version = validator_of(route);
    ASSERT_TRUE(version);
    if (engine() == Engine::Parallel) {
      ParallelManifest saved{1, kVideoId, size, kChunkBytes, {}, version};
      for (std::uint64_t i = 0; i < chunk_count(size, kChunkBytes); ++i) saved.completed.push_back(i);
      ASSERT_TRUE(save_parallel_manifest(manifest(), saved));
    } else {
      ASSERT_TRUE(save_validator_sidecar(partial(), *version));
    }
  }

  void finish_download(const Route& route) {
    server.set_route(std::string(kPath), route);
    auto result = run_command(command(), command_args(route.body.size()), state);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(file_bytes(target) == route.body);
    ASSERT_EQ(recorded_source_version(target), validator_of(route))
        << "the finished download did not note the version it came from";
  }

  // Whether the killed run had made some of the object durable.
  bool kill_left_durable = false;
  ShortWaits waits;
  HttpFixture server;
  AppState state;
  TempDir work;
  std::filesystem::path folder = work / "out";
  std::filesystem::path target = folder / "media.bin";
};

TEST_P(VersionProof, EndsWithOneWholeVersion) {
  const Row& row = param().row;
  const std::uint64_t size = object_size(param());
  const std::string old_body = pattern_bytes(size, 71);
  const std::string new_body = pattern_bytes(size, 72);  // a replacement of the same size

  Route before = row.server;
  before.body = old_body;
  switch (row.start) {
    case Start::Killed: kill_part_way(before); break;
    case Start::WholePartial: leave_whole_partial(before); break;
    case Start::Finished: finish_download(before); break;
    case Start::UserFile: write_file(target, old_body); break;
  }
  if (HasFatalFailure()) return;
  SCOPED_TRACE(row.start == Start::Killed
                   ? (kill_left_durable ? "killed with bytes made durable" : "killed with nothing durable")
                   : "");

  Route now = before;
  if (row.replaced) {
    now.body = new_body;
    if (!now.last_modified.empty()) now.last_modified = kDay2;
  }
  // A hold that never comes, so that the server counts the body bytes of the reruns.
  now.hold_after_bytes = std::numeric_limits<std::uint64_t>::max();
  server.set_route(std::string(kPath), now);

  const std::optional<std::string> untouched = file_at(target);
  std::optional<Json> completed;
  int runs = 0;
  while (!completed && runs < kMostRuns) {
    ++runs;
    auto result = run_command(command(), command_args(size), state);
    const std::optional<std::string> held = file_at(target);
    if (result) {
      EXPECT_EQ((*result)["status"], "completed") << result->dump();
      EXPECT_EQ(result->value("finalSize", std::uint64_t{0}), size) << result->dump();
      EXPECT_TRUE(held == now.body) << "run " << runs << " answered " << result->dump() << " with "
                                    << describe(held, old_body, now.body) << " at the target";
      completed = *result;
      break;
    }
    // A failed run leaves the target as it was; only a discarded partial is worth a retry.
    EXPECT_TRUE(held == untouched) << "run " << runs << " failed (" << result.error() << ") and left "
                                   << describe(held, old_body, now.body) << " at the target";
    const bool discarded = result.error().find("SOURCE_CHANGED") != std::string::npos ||
                           result.error().find("partial discarded") != std::string::npos;
    ASSERT_TRUE(discarded) << "run " << runs << " failed: " << result.error();
  }
  ASSERT_TRUE(completed) << "no run of " << kMostRuns << " completed";
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"media.bin"}) << "left beside the target";

  const std::uint64_t moved = server.route_bytes_sent(std::string(kPath));
  const bool confirmed = completed->value("confirmed", false);
  if (row.start == Start::Finished && !row.replaced) {
    // A finished file the server still serves is confirmed in place, at once.
    EXPECT_EQ(runs, 1);
    EXPECT_LT(moved, kConfirmBytes) << "bytes of body sent to confirm an unchanged finished file";
    EXPECT_TRUE(confirmed) << completed->dump();
  } else if (row.replaced || row.start != Start::WholePartial) {
    // Anything fetched is never answered as a file confirmed in place. (A whole partial of the
    // version still served may be promoted on proof; how that is answered is left open.)
    EXPECT_FALSE(confirmed) << completed->dump() << " after " << moved << " bytes of body";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionProof, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.row.name + "_" + engine_name(info.param.engine); });

}  // namespace
}  // namespace zamrel
