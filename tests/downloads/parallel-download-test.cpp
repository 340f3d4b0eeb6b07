// The parallel engine through download_file_parallel against the scripted HTTP server: probe,
// geometry, resume from the manifest and from a single-stream partial, retries, outcomes.
#include "downloads/parallel-download.h"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "fixtures/http-fixture.h"
#include "fixtures/nginx-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace test_support;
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
      if (r.uri == "/big.bin" && r.range != kProbe) ranges.push_back(r.range);
    return ranges;
  }
  std::size_t logged() { return nginx.requests().size(); }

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
      // A single-stream partial counts by whole chunks; its tail is cut off.
      {"single-stream partial",
       [&](const auto& t) { write_file(partial(t), body.substr(0, C + C / 2)); },
       {range_of(C, 2 * C - 1), range_of(2 * C, T - 1)}},
      {"small partial", [&](const auto& t) { write_file(partial(t), body.substr(0, 1000)); }, all},
      {"manifest lists chunk 1",
       [&](const auto& t) {
         std::string content(T, '\0');
         content.replace(C, C, body.substr(C, C));
         write_file(partial(t), content);
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {1, 1, 7}});
       },
       {range_of(0, C - 1), range_of(2 * C, T - 1)}},
      {"complete with manifest",
       [&](const auto& t) {
         write_file(partial(t), body);
         save_parallel_manifest(manifest(t), {1, "vid-9", T, C, {0, 1, 2}});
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

  // Without a partial file the size the server reports wins.
  auto fresh = download(target, {{"expectedSize", 5000}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->dump(), R"({"expectedSize":6000,"finalSize":6000,"status":"completed"})");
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
