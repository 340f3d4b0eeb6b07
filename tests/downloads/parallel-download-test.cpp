// The parallel engine through download_file_parallel against the scripted HTTP server: probe,
// geometry, resume from the manifest and from a single-stream partial, retries, outcomes.
#include "downloads/parallel-download.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/chunk-manifest.h"
#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "fixtures/http-fixture.h"
#include "fixtures/nginx-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace test_support;
using zamrel::testing::etag_of;
using zamrel::testing::HttpFixture;
using zamrel::testing::NginxFixture;
using zamrel::testing::NginxRequest;
using zamrel::testing::pattern_bytes;
using zamrel::testing::RecordedRequest;
using zamrel::testing::Route;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

constexpr std::uint64_t C = kChunkBytes;
const bool kInMemory = prefer_memory_tmpdir();
const std::string kProbe = "bytes=0-0";

// Three chunks, the last one short; built once for the whole suite.
const std::string& big_object() {
  static const std::string body = pattern_bytes(2 * C + 1000, 11);
  return body;
}

std::string range_of(std::uint64_t first, std::uint64_t last) { return fmt::format("bytes={}-{}", first, last); }

// The command run against one object, and the names of its hidden files.
class ParallelCommand : public ::testing::Test {
 protected:
  virtual std::string object_url() = 0;
  CommandResult download(const std::filesystem::path& target, Json extra = Json::object()) {
    Json args = {{"url", object_url()}, {"localPath", target.native()}, {"videoId", "vid-9"}};
    args.update(extra);
    return run_command("download_file_parallel", args, state);
  }
  std::filesystem::path partial(const std::filesystem::path& target) { return partial_download_path(target, "vid-9"); }
  std::filesystem::path manifest(const std::filesystem::path& target) {
    return download_manifest_path(partial(target));
  }

  ShortWaits waits;
  AppState state;
  TempDir dir;
  EventRecorder events;
};

class ParallelTest : public ParallelCommand {
 protected:
  std::string object_url() override { return server.url("/media.bin"); }
  // The chunk ranges asked for, without the probes.
  std::vector<std::string> chunk_requests() {
    std::vector<std::string> ranges;
    for (const RecordedRequest& r : server.requests_for("/media.bin"))
      if (r.range != kProbe) ranges.push_back(r.range);
    return ranges;
  }

  HttpFixture server;
};

// Objects of several chunks are served by nginx straight from a file.
class ParallelBigTest : public ParallelCommand {
 protected:
  ParallelBigTest() { nginx.put_file("big.bin", big_object()); }
  std::string object_url() override { return nginx.url("/big.bin"); }
  std::vector<std::string> chunk_requests() {
    std::vector<std::string> ranges;
    for (const NginxRequest& r : nginx.requests())
      if (r.method == "GET" && r.uri == "/big.bin" && r.range != kProbe) ranges.push_back(r.range);
    return ranges;
  }
  std::size_t logged() { return nginx.requests().size(); }
  // The strong validator nginx answers the object with.
  std::string served_validator() {
    Client client{ClientSettings{}};
    auto head = client.send(Request{.method = "HEAD", .url = object_url()});
    EXPECT_TRUE(head);
    auto validator = head ? strong_validator(*head) : std::nullopt;
    EXPECT_TRUE(validator);
    return validator.value_or("");
  }

  NginxFixture nginx;
};

TEST(ParallelGeometry, WorkerCount) {
  struct Case {
    std::optional<std::uint64_t> wanted;
    std::uint64_t chunks, workers;
  };
  for (const Case& c : std::vector<Case>{{0, 40, 1},
                                         {20, 40, 8},
                                         {std::nullopt, 40, 8},
                                         {std::nullopt, 3, 3},
                                         {8, 3, 3},
                                         {8, 1, 1},
                                         {2, 40, 2},
                                         {std::nullopt, 0, 1}})
    EXPECT_EQ(worker_count(c.wanted, c.chunks), c.workers);
}

TEST_F(ParallelBigTest, DownloadsEveryChunkOnceAndPromotes) {
  const auto target = dir / "big.mov";
  auto result = download(target, {{"numWorkers", 8}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(),
            fmt::format(R"({{"expectedSize":{0},"finalSize":{0},"status":"completed"}})", 2 * C + 1000));
  EXPECT_EQ(sha256_hex(file_bytes(target)), sha256_hex(big_object()));
  EXPECT_FALSE(std::filesystem::exists(partial(target)));
  EXPECT_FALSE(std::filesystem::exists(manifest(target)));
  auto ranges = chunk_requests();
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges,
            (std::vector<std::string>{range_of(0, C - 1), range_of(C, 2 * C - 1), range_of(2 * C, 2 * C + 999)}));

  auto list = events.events();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.front().payload["downloadedBytes"], 0);
  EXPECT_EQ(list.front().payload["totalBytes"], 2 * C + 1000);
  EXPECT_EQ(list.back().payload["downloadedBytes"], 2 * C + 1000);
  EXPECT_DOUBLE_EQ(list.back().payload["progress"].get<double>(), 100.0);
  for (const auto& event : list) {
    // In-flight bytes are reported beside the durable ones, never below them.
    ASSERT_TRUE(event.payload.contains("receivedBytes"));
    EXPECT_GE(event.payload["receivedBytes"].get<std::uint64_t>(),
              event.payload["downloadedBytes"].get<std::uint64_t>());
  }
}

TEST_F(ParallelBigTest, AfterAPauseOnlyTheMissingChunksAreFetched) {
  DownloadTuning tuning = download_tuning();
  tuning.progress_interval = std::chrono::milliseconds(0);
  set_download_tuning(tuning);
  const auto target = dir / "big.mov";
  // Pause from inside the event of the first recorded chunk, before the worker asks for another.
  set_event_sink([&](std::string_view, const nlohmann::json& payload) {
    if (payload["downloadedBytes"].get<std::uint64_t>() >= C) pause_download_id(state, "vid-9");
  });
  auto paused = download(target, {{"numWorkers", 1}});
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, paused_result());
  auto saved = load_parallel_manifest(manifest(target), "vid-9", 2 * C + 1000, C);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->completed, std::vector<std::uint64_t>{0});

  set_event_sink(nullptr);
  start_transfer(state, "vid-9");
  auto resumed = download(target, {{"numWorkers", 1}});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(sha256_hex(file_bytes(target)), sha256_hex(big_object()));
  auto ranges = chunk_requests();
  EXPECT_EQ(ranges,
            (std::vector<std::string>{range_of(0, C - 1), range_of(C, 2 * C - 1), range_of(2 * C, 2 * C + 999)}));
}

// A worker collects what arrives in its buffer and writes it a buffer at a time: bytes still in
// the buffer are not in the file. A chunk is listed only once its last bytes are written and
// synced, and a cut or a pause in the middle of a buffer leaves only bytes that the next attempt
// or run fetches again.
TEST_F(ParallelTest, BufferedBytesCountOnlyOnceWritten) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t T = C + 3 * kMiB + 777;
  const std::string body = pattern_bytes(T, 31);
  const std::string first_chunk = range_of(0, C - 1);
  const std::string second_chunk = range_of(C, T - 1);
  // One buffer written, half of the next one held.
  const std::uint64_t mid_buffer = kMiB + kMiB / 2 + 123;
  struct Case {
    std::string name;
    std::uint64_t workers;
    int cuts;                          // answers to the second chunk that end after `mid_buffer` bytes
    bool pause;                        // paused once the second chunk is `mid_buffer` bytes in
    std::string error;                 // the first run's error begins so; empty: it completes or pauses
    std::vector<std::string> fetched;  // chunk ranges of both runs, sorted
  };
  const std::vector<Case> cases = {
      {"both chunks at once", 2, 0, false, "", {first_chunk, second_chunk}},
      {"cut mid-buffer, mended by a retry", 1, 1, false, "", {first_chunk, second_chunk, second_chunk}},
      {"cut mid-buffer in every attempt",
       1,
       3,
       false,
       "chunk 1 failed: ",
       {first_chunk, second_chunk, second_chunk, second_chunk, second_chunk}},
      {"paused mid-buffer", 1, 0, true, "", {first_chunk, second_chunk, second_chunk}},
  };
  DownloadTuning tuning = download_tuning();
  tuning.progress_interval = std::chrono::milliseconds(0);
  set_download_tuning(tuning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    Route route{.body = body};
    route.before_answer = [&, cuts = std::make_shared<int>(0)](Route& r, const RecordedRequest& request) {
      r.drop_after_bytes.reset();
      if (request.range == second_chunk && (*cuts)++ < c.cuts) r.drop_after_bytes = mid_buffer;
    };
    server.set_route("/media.bin", route);
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());

    // At every event after a chunk was listed, each listed chunk's range of the partial file holds
    // the object's bytes.
    std::mutex mutex;
    std::vector<std::string> wrong;
    std::uint64_t checked = 0;
    bool paused = false;
    set_event_sink([&](std::string_view, const nlohmann::json& payload) {
      std::lock_guard lock(mutex);
      const auto durable = payload["downloadedBytes"].get<std::uint64_t>();
      if (durable > checked && durable < T) {
        checked = durable;
        const std::string held = file_bytes(partial(target));
        auto saved = load_parallel_manifest(manifest(target), "vid-9", T, C);
        for (std::uint64_t index : saved ? saved->completed : std::vector<std::uint64_t>{}) {
          const std::uint64_t length = chunk_length(index, T, C);
          if (held.size() < index * C + length || held.compare(index * C, length, body, index * C, length) != 0)
            wrong.push_back(fmt::format("chunk {} listed at {} durable bytes", index, durable));
        }
      }
      if (c.pause && !paused && payload["receivedBytes"].get<std::uint64_t>() >= C + mid_buffer) {
        paused = true;
        pause_download_id(state, "vid-9");
      }
    });
    auto result = download(target, {{"numWorkers", c.workers}});
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result == paused_result(), c.pause);
    }
    if (!c.error.empty() || c.pause) {
      // Only the first chunk is listed, and the rerun fetches the second one alone.
      auto saved = load_parallel_manifest(manifest(target), "vid-9", T, C);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->completed, std::vector<std::uint64_t>{0});
      start_transfer(state, "vid-9");
      auto resumed = download(target, {{"numWorkers", c.workers}});
      ASSERT_TRUE(resumed) << resumed.error();
    }
    set_event_sink(nullptr);
    EXPECT_EQ(sha256_hex(file_bytes(target)), sha256_hex(body));
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    auto ranges = chunk_requests();
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, c.fetched);
  }
}

TEST_F(ParallelTest, ProbeAnswersWithoutUsableRanges) {
  const std::string body = pattern_bytes(5000, 1);
  const std::string honor = "RANGE_UNSUPPORTED: server does not honor Range requests — use single-stream download";
  const std::string omitted = "RANGE_UNSUPPORTED: server omitted the total size — use single-stream download";
  struct Case {
    std::string name;
    Route route;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"200", {.body = body, .ranges = false}, honor},
           // An empty object: only the single-stream engine can fetch it.
           {"416", {.body = "", .status = 416}, honor},
           // A missing object or a failing server is the same for both engines: its status is told.
           {"404", {.body = "gone", .status = 404}, "Server returned 404 Not Found"},
           {"500", {.body = "broken", .status = 500}, "Server returned 500 Internal Server Error"},
           {"no content range", {.body = "x", .status = 206}, omitted},
           {"unknown total",
            {.body = "x", .status = 206, .extra_headers = {{"Content-Range", "bytes 0-0/*"}}},
            omitted},
           {"total not above end",
            {.body = "x", .status = 206, .extra_headers = {{"Content-Range", "bytes 0-0/0"}}},
            omitted},
       }) {
    SCOPED_TRACE(c.name);
    server.set_route("/media.bin", c.route);
    const auto target = dir / (c.name + ".mov");
    write_file(partial(target), "abc");
    auto result = download(target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(file_bytes(partial(target)), "abc");
  }
}

TEST_F(ParallelTest, ChunkFailuresAreRetriedThenReported) {
  const std::string body = pattern_bytes(1000, 4);
  struct Case {
    std::string name;
    int failures;  // chunk answers spoiled before good ones
    std::function<void(Route&)> spoil;
    std::string error;  // empty: completes
  };
  auto status_503 = [](Route& r) { r.status = 503; };
  auto short_read = [&](Route& r) {
    r.status = 206;
    r.body = body.substr(0, 500);
    r.etag = etag_of(body);
    r.extra_headers = {{"Content-Range", "bytes 0-999/1000"}};
  };
  auto wrong_range = [&](Route& r) {
    r.status = 206;
    r.body = body;
    r.extra_headers = {{"Content-Range", "bytes 1-1000/1001"}};
  };
  for (const Case& c : std::vector<Case>{
           {"503 twice", 2, status_503, ""},
           {"503 thrice", 3, status_503, "chunk 0 failed: chunk 0-999 returned 503 Service Unavailable"},
           {"short read", 3, short_read, "chunk 0 failed: chunk 0-999 short read: got 500 of 1000 bytes"},
           {"wrong range", 3, wrong_range, "chunk 0 failed: chunk 0-999 returned the wrong range: bytes 1-1000/1001"},
       }) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    auto spoiled = std::make_shared<int>(0);
    Route route{.body = body};
    route.before_answer = [body, spoiled, spoil = c.spoil, failures = c.failures](Route& r,
                                                                                  const RecordedRequest& req) {
      r.status = 200;
      r.body = body;
      r.extra_headers.clear();
      if (req.range != "bytes=0-0" && (*spoiled)++ < failures) spoil(r);
    };
    server.set_route("/media.bin", route);
    const auto target = dir / (c.name + ".mov");
    auto result = download(target);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(file_bytes(target), body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(chunk_requests().size(), 3u);
      // The failed run keeps its partial file and a manifest without the chunk.
      auto saved = load_parallel_manifest(manifest(target), "vid-9", 1000, C);
      ASSERT_TRUE(saved);
      EXPECT_TRUE(saved->completed.empty());
    }
  }
}

TEST_F(ParallelBigTest, ResumeStates) {
  const std::string& body = big_object();
  const std::uint64_t T = body.size();
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& target)> prepare;
    std::vector<std::string> fetched;  // chunk ranges requested, in order (one worker)
  };
  const std::vector<std::string> all = {range_of(0, C - 1), range_of(C, 2 * C - 1), range_of(2 * C, T - 1)};
  std::vector<Case> cases = {
      // A preallocated partial whose manifest was lost proves nothing: it is downloaded anew.
      {"preallocated without manifest",
       [&](const auto& t) {
         std::filesystem::create_directories(t.parent_path());
         write_file(partial(t), std::string(T, '\0'));
       },
       all},
      // A single-stream partial of this version counts by whole chunks; its tail is cut off.
      {"single-stream partial",
       [&](const auto& t) {
         write_file(partial(t), body.substr(0, C + C / 2));
         ASSERT_TRUE(save_validator_sidecar(partial(t), served_validator()));
       },
       {range_of(C, 2 * C - 1), range_of(2 * C, T - 1)}},
      // Without the version it was fetched from, a prefix proves nothing.
      {"single-stream partial of unknown version",
       [&](const auto& t) { write_file(partial(t), body.substr(0, C + C / 2)); }, all},
      {"small partial", [&](const auto& t) { write_file(partial(t), body.substr(0, 1000)); }, all},
      {"manifest lists chunk 1",
       [&](const auto& t) {
         std::string content(T, '\0');
         content.replace(C, C, body.substr(C, C));
         write_file(partial(t), content);
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {1, 1, 7}, served_validator()});
       },
       {range_of(0, C - 1), range_of(2 * C, T - 1)}},
      // Cut short behind the engine's back: the chunks past the file's end are fetched again.
      {"manifest lists chunks the file no longer holds",
       [&](const auto& t) {
         write_file(partial(t), body.substr(0, C + 10));
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {0, 1, 2}, served_validator()});
       },
       {range_of(C, 2 * C - 1), range_of(2 * C, T - 1)}},
      {"complete with manifest",
       [&](const auto& t) {
         write_file(partial(t), body);
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {0, 1, 2}, served_validator()});
       },
       {}},
      {"manifest of another video",
       [&](const auto& t) {
         write_file(partial(t), std::string(T, 'z'));
         save_parallel_manifest(manifest(t), {1, "other", T, C, {0, 1, 2}});
       },
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    const auto target = dir / c.name / "big.mov";
    std::filesystem::create_directories(target.parent_path());
    c.prepare(target);
    const std::size_t before = chunk_requests().size();
    auto result = download(target, {{"numWorkers", 1}});
    ASSERT_TRUE(result) << result.error();
    auto ranges = chunk_requests();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()), c.fetched);
    EXPECT_TRUE(file_bytes(target) == body);
    EXPECT_FALSE(std::filesystem::exists(manifest(target)));
    EXPECT_FALSE(std::filesystem::exists(validator_sidecar_path(partial(target))));
    if (c.fetched.empty()) {
      EXPECT_TRUE(events.events().empty());
    }
  }
}

TEST_F(ParallelTest, SourceChecks) {
  const std::string body = pattern_bytes(6000, 8);
  server.set_route("/media.bin", {.body = body});
  const auto target = dir / "a.mov";

  write_file(partial(target), body.substr(0, 100));
  save_parallel_manifest(manifest(target), {1, "vid-9", 5000, C, {}});
  auto changed = download(target, {{"expectedSize", 5000}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "SOURCE_CHANGED: server reports 6000 bytes but previous runs saw 5000 bytes — partial discarded, restart "
            "the download");
  EXPECT_FALSE(std::filesystem::exists(partial(target)));
  EXPECT_FALSE(std::filesystem::exists(manifest(target)));

  // A partial longer than the object cannot belong to it.
  write_file(partial(target), body + "more");
  auto longer = download(target);
  ASSERT_FALSE(longer);
  EXPECT_TRUE(longer.error().starts_with("SOURCE_CHANGED: server reports 6000 bytes but the partial file holds 6004"))
      << longer.error();
  EXPECT_FALSE(std::filesystem::exists(partial(target)));

  // Without a partial file an object larger than the size given is refused before it takes room.
  server.clear_log();
  auto larger = download(target, {{"expectedSize", 5000}});
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.error(), "File size mismatch: expected 5000 bytes, got 6000 bytes");
  EXPECT_TRUE(chunk_requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Two versions of an object of the same size, of two chunks each.
struct TwoVersions {
  static constexpr std::uint64_t T = C + 1000;
  std::string old_body = pattern_bytes(T, 21);
  std::string new_body = pattern_bytes(T, 22);
};

// What an earlier run left is resumed only when it is of the version the server now holds: a
// changed validator discards it (SOURCE_CHANGED), a prefix of unknown version is fetched anew.
TEST_F(ParallelTest, APartialOfAnotherVersionIsNeverResumed) {
  const TwoVersions v;
  const std::uint64_t T = TwoVersions::T;
  server.set_route("/media.bin", {.body = v.new_body});
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& target)> prepare;
    std::vector<std::string> fetched;  // by the first run; empty: SOURCE_CHANGED
  };
  const std::vector<std::string> both = {range_of(0, C - 1), range_of(C, T - 1)};
  const std::vector<std::string> second = {range_of(C, T - 1)};
  auto first_chunk_of = [&](const std::string& body) { return body.substr(0, C) + std::string(1000, '\0'); };
  const std::vector<Case> cases = {
      {"manifest of the old version",
       [&](const auto& t) {
         write_file(partial(t), first_chunk_of(v.old_body));
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {0}, etag_of(v.old_body)});
       },
       {}},
      {"prefix of the old version",
       [&](const auto& t) {
         write_file(partial(t), v.old_body.substr(0, C + 10));
         save_validator_sidecar(partial(t), etag_of(v.old_body));
       },
       {}},
      {"prefix of an unknown version", [&](const auto& t) { write_file(partial(t), v.old_body.substr(0, C + 10)); },
       both},
      {"prefix of this version",
       [&](const auto& t) {
         write_file(partial(t), v.new_body.substr(0, C + 10));
         save_validator_sidecar(partial(t), etag_of(v.new_body));
       },
       second},
      {"manifest of this version",
       [&](const auto& t) {
         write_file(partial(t), first_chunk_of(v.new_body));
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {0}, etag_of(v.new_body)});
       },
       second},
      // A manifest without a validator (an older one, or of a source that sends none) cannot tell
      // its chunks from those of a replacement of the same size: it is fetched anew.
      {"manifest without a validator",
       [&](const auto& t) {
         write_file(partial(t), first_chunk_of(v.old_body));
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {0}});
       },
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());
    c.prepare(target);
    auto result = download(target, {{"numWorkers", 1}});
    if (c.fetched.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), source_replaced_text());
      EXPECT_TRUE(chunk_requests().empty());
      EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
      server.clear_log();
      result = download(target, {{"numWorkers", 1}});
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(chunk_requests(), both);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(chunk_requests(), c.fetched);
    }
    EXPECT_TRUE(file_bytes(target) == v.new_body);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  }
}

// Whatever a server answers to the chunk requests, a run ends with the object byte for byte, or
// with an error and nothing promoted; a rerun against an honest server then completes with the
// object as it is then, fetching only what was not kept.
TEST_F(ParallelTest, ALyingServerNeverGetsMixedBytesPromoted) {
  // Each object has two versions of one size; the large one's first chunk is fetched before the lie.
  struct Object {
    std::string body, other;
    std::uint64_t total;
  };
  const TwoVersions two;
  const Object small{pattern_bytes(1000, 23), pattern_bytes(1000, 24), 1000};
  const Object large{two.old_body, two.new_body, TwoVersions::T};
  const std::string day1 = "Tue, 01 Apr 2025 10:00:00 GMT";
  const std::string day2 = "Wed, 02 Apr 2025 10:00:00 GMT";
  struct Case {
    std::string name;
    const Object& object;
    bool dated = false;  // the object is known by its Last-Modified alone
    // Changes every answer to the object's last chunk, whose range starts at `first`.
    std::function<void(Route&, const Object&, std::uint64_t first)> lie;
    // The last chunk's failure after "chunk {n} failed: chunk {a}-{b} ", or the SOURCE_CHANGED text
    // (partial files discarded); empty: completes.
    std::string error;
    bool replaces = false;  // the server holds the other version from the lie on
  };
  auto honest = [](Route&, const Object&, std::uint64_t) {};
  auto lying_206 = [](Route& r, const Object& o, std::string range, std::string bytes) {
    r.status = 206;
    r.body = std::move(bytes);
    r.etag = etag_of(o.body);  // the object's own tag: only the range lies
    r.extra_headers = {{"Content-Range", range}};
  };
  auto replace = [&](Route& r, const Object& o, std::uint64_t) {
    r.body = o.other;
    if (!r.last_modified.empty()) r.last_modified = day2;
  };
  const std::string changed = source_replaced_text();
  const std::vector<Case> cases = {
      {"honest", large, false, honest, ""},
      {"honest, dated", large, true, honest, ""},
      {"wrong Content-Range", small, false,
       [&](Route& r, const Object& o, std::uint64_t) { lying_206(r, o, "bytes 1-1000/1001", o.body); },
       "returned the wrong range: bytes 1-1000/1001"},
      {"206 shorter than its range", small, false,
       [&](Route& r, const Object& o, std::uint64_t) { lying_206(r, o, "bytes 0-999/1000", o.body.substr(0, 500)); },
       "short read: got 500 of 1000 bytes"},
      {"206 longer than its range", small, false,
       [&](Route& r, const Object& o, std::uint64_t) { lying_206(r, o, "bytes 0-999/1000", o.body + "extra"); },
       "short read: got "},
      {"200 to a range request", small, false, [](Route& r, const Object&, std::uint64_t) { r.ranges = false; },
       "returned 200 OK"},
      {"replaced after the probe", small, false, replace, changed, true},
      {"replaced mid-run", large, false, replace, changed, true},
      {"replaced mid-run, dated", large, true, replace, changed, true},
      {"a chunk answer without the validator", small, false,
       [](Route& r, const Object&, std::uint64_t) { r.send_etag = false; }, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Object& o = c.object;
    const std::uint64_t chunks = chunk_count(o.total, C);
    const std::uint64_t last_first = (chunks - 1) * C;
    const std::string last_range = range_of(last_first, o.total - 1);
    auto source = [&](Route& r) {
      r.body = o.body;
      if (c.dated) {
        r.send_etag = false;
        r.last_modified = day1;
      }
    };
    server.clear_log();
    Route route;
    route.before_answer = [&](Route& r, const RecordedRequest& request) {
      // Field by field: this function is the stored route's own.
      r.status = 200;
      r.ranges = true;
      r.etag.clear();
      r.send_etag = true;
      r.last_modified.clear();
      r.extra_headers.clear();
      source(r);
      if (request.range == last_range) c.lie(r, o, last_first);
    };
    server.set_route("/media.bin", route);
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());
    auto result = download(target, {{"numWorkers", 1}});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(file_bytes(target) == o.body);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
      continue;
    }
    ASSERT_FALSE(result);
    const bool discarded = c.error == changed;
    const std::string expected =
        discarded ? changed
                  : fmt::format("chunk {} failed: chunk {}-{} {}", chunks - 1, last_first, o.total - 1, c.error);
    EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::exists(partial(target)), !discarded);
    EXPECT_EQ(std::filesystem::exists(manifest(target)), !discarded);

    // An honest server with the object as it now is.
    server.clear_log();
    Route now;
    source(now);
    if (c.replaces) replace(now, o, last_first);
    server.set_route("/media.bin", now);
    auto again = download(target, {{"numWorkers", 1}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(file_bytes(target) == now.body);
    std::vector<std::string> missing = {last_range};
    if (discarded && chunks == 2) missing.insert(missing.begin(), range_of(0, C - 1));
    EXPECT_EQ(chunk_requests(), missing);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  }
}

// A source that names no version (no strong ETag, no Last-Modified) gives no proof that the chunks
// an earlier run kept belong to what it serves now: every run starts from byte 0, so an object
// replaced by one of the same size between two runs is never spliced with the old one's chunks.
TEST_F(ParallelTest, WithoutAValidatorNothingOfAnEarlierRunIsKept) {
  const TwoVersions v;
  const std::uint64_t T = TwoVersions::T;
  const std::vector<std::string> both = {range_of(0, C - 1), range_of(C, T - 1)};
  struct Case {
    std::string name;
    bool first_validated;   // the first run's server names its version
    bool second_validated;  // the second run's
    bool replaced;          // the object is replaced by one of the same size between the runs
    std::string error;      // of the second run (then the third run completes); empty: it completes
  };
  const std::vector<Case> cases = {
      {"replaced between the runs, no validators", false, false, true, ""},
      {"unchanged, no validators", false, false, false, ""},
      // The version recorded can no longer be checked: the partial file goes.
      {"validator dropped by the server", true, false, false, source_replaced_text()},
  };
  DownloadTuning tuning = download_tuning();
  tuning.progress_interval = std::chrono::milliseconds(0);
  set_download_tuning(tuning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());
    server.set_route("/media.bin", {.body = v.old_body, .send_etag = c.first_validated});
    // The first run is paused once its first chunk is listed.
    set_event_sink([&](std::string_view, const nlohmann::json& payload) {
      if (payload["downloadedBytes"].get<std::uint64_t>() >= C && payload["downloadedBytes"].get<std::uint64_t>() < T)
        pause_download_id(state, "vid-9");
    });
    auto paused = download(target, {{"numWorkers", 1}});
    set_event_sink(nullptr);
    ASSERT_TRUE(paused) << paused.error();
    ASSERT_EQ(*paused, paused_result());
    auto saved = load_parallel_manifest(manifest(target), "vid-9", T, C);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->completed, std::vector<std::uint64_t>{0});

    const std::string& now = c.replaced ? v.new_body : v.old_body;
    server.set_route("/media.bin", {.body = now, .send_etag = c.second_validated});
    server.clear_log();
    start_transfer(state, "vid-9");
    auto result = download(target, {{"numWorkers", 1}});
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(chunk_requests().empty());
      EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
      result = download(target, {{"numWorkers", 1}});
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(chunk_requests(), both);
    EXPECT_TRUE(file_bytes(target) == now);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"a.mov"});
  }
}

// The size the web service gives bounds the download: a larger object is refused before the
// partial file takes any room; a smaller one is downloaded at its size, unless a partial file of
// earlier runs says the object changed.
TEST_F(ParallelTest, TheExpectedSizeBoundsTheProbedTotal) {
  const std::uint64_t kTiB = std::uint64_t{1} << 40;
  struct Case {
    std::string name;
    Route route;
    std::uint64_t expected;
    bool partial;       // a partial file of an earlier run is there
    std::string error;  // empty: completes at the probed size
  };
  const std::string body = pattern_bytes(6000, 9);
  const std::string changed =
      "SOURCE_CHANGED: server reports 6000 bytes but previous runs saw {} bytes — partial discarded, restart the "
      "download";
  const std::vector<Case> cases = {
      {"larger", {.body = body}, 5000, false, "File size mismatch: expected 5000 bytes, got 6000 bytes"},
      {"a terabyte",
       {.body = "x", .status = 206, .extra_headers = {{"Content-Range", fmt::format("bytes 0-0/{}", kTiB)}}},
       1000000,
       false,
       fmt::format("File size mismatch: expected 1000000 bytes, got {} bytes", kTiB)},
      {"larger, with a partial file", {.body = body}, 5000, true, fmt::format(fmt::runtime(changed), 5000)},
      {"smaller, with a partial file", {.body = body}, 7000, true, fmt::format(fmt::runtime(changed), 7000)},
      {"smaller", {.body = body}, 7000, false, ""},
      {"as given", {.body = body}, 6000, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    server.set_route("/media.bin", c.route);
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());
    if (c.partial) write_file(partial(target), body.substr(0, 100));
    auto result = download(target, {{"expectedSize", c.expected}});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, completed_result(6000, 6000));
      EXPECT_TRUE(file_bytes(target) == body);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // Nothing asked for past the probe, and nothing preallocated.
    EXPECT_TRUE(chunk_requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
  }
}

// Another program cuts the partial file short while a chunk is fetched; the next write extends it
// again with zeros where chunks were. The engine notices (the file's length when a chunk is listed,
// its length and its never-written ranges before it is promoted), discards it and starts once more
// from byte 0; cut again, the download fails with the partial file gone. Never promoted.
TEST_F(ParallelTest, APartialCutShortWhileWorkersRunIsNeverPromoted) {
  const std::uint64_t T = 2 * C + 1000;
  const std::string body = pattern_bytes(T, 33);
  const std::vector<std::string> all = {range_of(0, C - 1), range_of(C, 2 * C - 1), range_of(2 * C, T - 1)};
  const std::uint64_t cut_to = C / 2;
  struct Case {
    std::string name;
    std::uint64_t hold_at;  // body bytes (the probe's one included) before the cut; 0: the cut comes in every run
    std::set<std::uint64_t> listed_before_cut;
    std::vector<std::string> fetched;
    bool completes;
  };
  std::vector<std::string> twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  const std::vector<Case> cases = {
      // Its length is below the object's when the next chunk is listed.
      {"cut while a middle chunk is fetched", 1 + C + C / 2, {0}, {all[0], all[1], all[0], all[1], all[2]}, true},
      // The last chunk's write gives the file back its full length; the range cut away stays a hole.
      {"cut while the last chunk is fetched", 1 + 2 * C + 500, {0, 1}, twice, true},
      {"cut in every run", 0, {}, {all[0], all[1], all[0], all[1]}, false},
  };
  DownloadTuning tuning = download_tuning();
  tuning.progress_interval = std::chrono::milliseconds(0);
  set_download_tuning(tuning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    Route route{.body = body};
    if (c.hold_at > 0) route.hold_after_bytes = c.hold_at;
    server.set_route("/media.bin", route);
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());
    if (c.hold_at == 0) {
      // Cut whenever a chunk is listed and the file is longer than the cut.
      set_event_sink([&](std::string_view, const nlohmann::json& payload) {
        std::error_code ec;
        if (payload["downloadedBytes"].get<std::uint64_t>() >= C &&
            std::filesystem::file_size(partial(target), ec) > cut_to)
          ::truncate(partial(target).c_str(), static_cast<off_t>(cut_to));
      });
    }
    auto run = std::async(std::launch::async, [&] { return download(target, {{"numWorkers", 1}}); });
    if (c.hold_at > 0) {
      wait_until(
          [&] {
            auto saved = load_parallel_manifest(manifest(target), "vid-9", T, C);
            return server.holding() && saved &&
                   std::set<std::uint64_t>(saved->completed.begin(), saved->completed.end()) == c.listed_before_cut;
          },
          60s);
      ASSERT_EQ(::truncate(partial(target).c_str(), static_cast<off_t>(cut_to)), 0);
      server.release_hold();
    }
    auto result = run.get();
    set_event_sink(nullptr);
    EXPECT_EQ(chunk_requests(), c.fetched);
    if (c.completes) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, completed_result(T, T));
      EXPECT_TRUE(file_bytes(target) == body);
      EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"a.mov"});
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("Partial download was cut short by another program: ")) << result.error();
      EXPECT_TRUE(result.error().ends_with(" written — partial discarded, restart the download")) << result.error();
      EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
    }
  }
}

// A finished download at the target is confirmed by the probe alone when the answer names the
// version it came from and its size; anything else fetches the object whole beside it and moves
// that over it.
TEST_F(ParallelTest, AFinishedTargetIsConfirmedOnlyByItsVersionAndSize) {
  const std::string body = pattern_bytes(40000, 27);
  // Counted only with a hold set: one far past anything sent.
  const std::uint64_t never = std::uint64_t{1} << 40;
  struct Case {
    std::string name;
    Route route;             // the second run's server
    std::uint64_t expected;  // the second run's expectedSize (0: none)
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {"unchanged, If-Range ignored", {.body = body, .if_range = false, .hold_after_bytes = never}, 0, true},
      {"unchanged, size given", {.body = body, .hold_after_bytes = never}, 40000, true},
      // The version recorded cannot be checked against an answer that names none.
      {"the server no longer names versions", {.body = body, .send_etag = false, .hold_after_bytes = never}, 0, false},
      {"another size given", {.body = body, .hold_after_bytes = never}, 40001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / c.name / "a.mov";
    std::filesystem::create_directories(target.parent_path());
    server.set_route("/media.bin", {.body = body});
    ASSERT_TRUE(download(target));
    ASSERT_EQ(recorded_source_version(target), etag_of(body));

    server.set_route("/media.bin", c.route);
    server.clear_log();
    Json extra = Json::object();
    if (c.expected != 0) extra["expectedSize"] = c.expected;
    auto again = download(target, extra);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(file_bytes(target) == body);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"a.mov"});
    if (c.confirmed) {
      EXPECT_EQ(*again, confirmed_result(40000));
      EXPECT_TRUE(chunk_requests().empty());
      EXPECT_LT(server.route_bytes_sent("/media.bin"), 1024u);
    } else {
      EXPECT_EQ(*again, completed_result(40000, 40000));
      EXPECT_EQ(chunk_requests(), std::vector<std::string>{range_of(0, 39999)});
    }
  }
}

TEST_F(ParallelTest, ASymlinkAtThePartialNameIsNeverWrittenThrough) {
  const std::string body = pattern_bytes(3000, 6);
  server.set_route("/media.bin", {.body = body});
  const auto target = dir / "a.mov";
  write_file(dir / "victim", std::string(3000, 'v'));
  std::filesystem::create_symlink(dir / "victim", partial(target));
  auto result = download(target);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_bytes(dir / "victim"), std::string(3000, 'v'));
  EXPECT_EQ(file_bytes(target), body);
  EXPECT_FALSE(std::filesystem::is_symlink(target));
}

}  // namespace
}  // namespace zamrel
