// Both download engines against the web servers Debian ships (nginx, lighttpd, apache2), each in its
// default configuration on a loopback port of its own: a fresh download; the same download again,
// where the finished file is confirmed and not fetched; the object replaced by one of the same size
// and by a longer one; and a download killed with SIGKILL and resumed. What each server sent is read
// from its access log.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "fixtures/web-server-fixture.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace test_support;
using zamrel::testing::pattern_bytes;
using zamrel::testing::TempDir;
using zamrel::testing::web_server_name;
using zamrel::testing::WebRequest;
using zamrel::testing::WebServerFixture;
using zamrel::testing::WebServerKind;

const bool kInMemory = prefer_memory_tmpdir();

enum class Engine { Resumable, Parallel };

struct Row {
  WebServerKind server;
  Engine engine;
};

// A few MiB, not a whole number of anything.
constexpr std::uint64_t kSize = (3 << 20) + 1234;
const char* const kVideoId = "vid-web";

// Three chunks of the parallel engine, the last one short; built once for the whole suite.
constexpr std::uint64_t kLargeSize = 2 * kChunkBytes + 12345;
const std::string& large_object() {
  static const std::string body = pattern_bytes(kLargeSize, 6);
  return body;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string engine_name(Engine engine) { return engine == Engine::Parallel ? "parallel" : "resumable"; }

// nginx and apache2 spread a rate limit evenly; lighttpd lets a connection send a quota per second of
// the clock at full speed. Below one chunk a second, every chunk there still waits for a new second.
zamrel::testing::WebServerOptions slow_path_rate(WebServerKind kind) {
  return {.slow_kib_per_second = kind == WebServerKind::Lighttpd ? 24 * 1024 : 64 * 1024};
}

class WebServerRun : public ::testing::TestWithParam<Row> {
 protected:
  // One server of each kind for the whole suite, started when a test first needs it.
  static std::map<WebServerKind, std::unique_ptr<WebServerFixture>>& servers() {
    static auto* started = new std::map<WebServerKind, std::unique_ptr<WebServerFixture>>();
    return *started;
  }
  static void TearDownTestSuite() { servers().clear(); }

  void SetUp() override {
    const std::string_view name = web_server_name(GetParam().server);
    if (!WebServerFixture::program(GetParam().server))
      GTEST_SKIP() << name << " is not installed here (scripts/setup installs it)";
    auto& slot = servers()[GetParam().server];
    if (!slot) slot = std::make_unique<WebServerFixture>(GetParam().server, slow_path_rate(GetParam().server));
    server_ = slot.get();
    // Each test serves its own object, so the suite's tests never meet on one file.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    object_ = std::string(test->name()) + "-" + engine_name(GetParam().engine) + ".mp4";
  }

  WebServerFixture& server() { return *server_; }
  std::filesystem::path target() const { return dir / "out" / "clip.mp4"; }
  std::filesystem::path partial() const { return partial_download_path(target(), kVideoId); }
  std::filesystem::path manifest() const { return download_manifest_path(partial()); }

  // The object's URL with a query of its own for each attempt, so that the access log tells the
  // attempts apart (the servers serve a static file whatever its query).
  std::string next_url(const std::string& object) {
    return server().url("/" + object + "?attempt=" + std::to_string(++attempts_));
  }
  std::string last_attempt() const { return "attempt=" + std::to_string(attempts_); }

  CommandResult download(const std::string& object) {
    Json args = {{"url", next_url(object)}, {"localPath", target().native()}, {"videoId", kVideoId}};
    const bool parallel = GetParam().engine == Engine::Parallel;
    return run_command(parallel ? "download_file_parallel" : "download_file_resumable", args, state);
  }

  // Bytes of answer bodies the server sent for the last attempt.
  std::uint64_t moved_in_last_attempt() {
    std::uint64_t sum = 0;
    for (const WebRequest& request : server().requests())
      if (request.path == "/" + object_ && request.query == last_attempt()) sum += request.body_bytes;
    return sum;
  }

  void expect_target(const std::string& body) {
    EXPECT_EQ(std::filesystem::file_size(target()), body.size());
    EXPECT_TRUE(file_bytes(target()) == body) << "the target is not byte for byte the object served";
    // Nothing of the download is left beside it.
    EXPECT_EQ(names_in(target().parent_path()), std::vector<std::string>{"clip.mp4"});
  }

  // A first download of `body` that must succeed for a test to go on.
  void fresh(const std::string& body) {
    server().put_file(object_, body);
    auto result = download(object_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["status"], "completed") << result->dump();
    EXPECT_FALSE(result->contains("confirmed")) << result->dump();
    expect_target(body);
  }

  // A finished download whose object is then replaced by `replacement`: downloaded again whole.
  void replaced_by(const std::string& replacement) {
    ASSERT_NO_FATAL_FAILURE(fresh(pattern_bytes(kSize, 3)));
    server().put_file(object_, replacement);
    auto result = download(object_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["status"], "completed") << result->dump();
    EXPECT_EQ((*result)["finalSize"], replacement.size()) << result->dump();
    EXPECT_FALSE(result->value("confirmed", false)) << result->dump();
    expect_target(replacement);
  }

  void TearDown() override {
    if (server_) server_->remove_file(object_);
  }

  ShortWaits waits;
  AppState state;
  TempDir dir;
  WebServerFixture* server_ = nullptr;
  std::string object_;
  int attempts_ = 0;
};

TEST_P(WebServerRun, FreshDownload) { fresh(pattern_bytes(kSize, 1)); }

TEST_P(WebServerRun, UnchangedAgainIsConfirmedWithoutFetching) {
  const std::string body = pattern_bytes(kSize, 2);
  ASSERT_NO_FATAL_FAILURE(fresh(body));
  const ino_t finished = inode_of(target());
  auto result = download(object_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, confirmed_result(kSize));
  const std::uint64_t moved = moved_in_last_attempt();
  RecordProperty("body_bytes_moved", std::to_string(moved));
  EXPECT_LT(moved, 1024u) << "the finished file was fetched again";
  expect_target(body);
  EXPECT_EQ(inode_of(target()), finished) << "the finished file was replaced";
}

TEST_P(WebServerRun, ReplacedBySameSize) { replaced_by(pattern_bytes(kSize, 4)); }

TEST_P(WebServerRun, ReplacedByLonger) { replaced_by(pattern_bytes(kSize + (1 << 20) + 17, 5)); }

// The harness runs the download in a child process, killed once part of the object is on disk (for
// the parallel engine: a chunk the manifest vouches for) and before the end; a second run finishes
// it and fetches only what was not on disk. Under "/slow/" the servers send at most 64 MiB a second
// per connection (see `slow_path_rate`), so the kill lands between two 32 MiB chunks of the object.
TEST_P(WebServerRun, KilledAndResumed) {
  ASSERT_TRUE(std::filesystem::exists(harness_path())) << "build zamrel-download-harness first: " << harness_path();
  const bool parallel = GetParam().engine == Engine::Parallel;
  constexpr std::uint64_t kTotal = kLargeSize;
  const std::string& body = large_object();
  object_ = "slow/" + object_;
  server().put_file(object_, body);

  auto on_disk = [&]() -> std::uint64_t {
    if (!parallel) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(partial(), ec);
      return ec ? 0 : size;
    }
    auto saved = load_parallel_manifest(manifest(), kVideoId, kTotal, kChunkBytes);
    return saved ? durable_bytes(saved->completed, kTotal, kChunkBytes) : 0;
  };
  std::vector<std::string> args = {harness_path().native(), engine_name(GetParam().engine), next_url(object_),
                                   target().native(), kVideoId};
  if (parallel) args.insert(args.end(), {"--workers", "1"});
  const pid_t first = spawn_harness(args);
  ASSERT_GT(first, 0);
  const std::uint64_t kill_after = parallel ? kChunkBytes : 4 << 20;
  wait_until([&] { return on_disk() >= kill_after; }, 60s);
  ::kill(first, SIGKILL);
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(std::filesystem::exists(target())) << "the first run finished before the kill";
  const std::uint64_t kept = on_disk();
  ASSERT_GE(kept, kill_after);
  ASSERT_LT(kept, kTotal);

  auto result = download(object_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "completed") << result->dump();
  expect_target(body);
  // Only what was not on disk, and the parallel engine's one-byte probe.
  const std::uint64_t moved = moved_in_last_attempt();
  RecordProperty("body_bytes_kept", std::to_string(kept));
  RecordProperty("body_bytes_moved", std::to_string(moved));
  EXPECT_LE(moved, kTotal - kept + (parallel ? 1 : 0));
  EXPECT_GE(moved, kTotal - kept);
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return std::string(web_server_name(info.param.server)) + "_" + engine_name(info.param.engine);
}

INSTANTIATE_TEST_SUITE_P(
    DebianServers, WebServerRun,
    ::testing::Values(Row{WebServerKind::Nginx, Engine::Resumable}, Row{WebServerKind::Nginx, Engine::Parallel},
                      Row{WebServerKind::Lighttpd, Engine::Resumable}, Row{WebServerKind::Lighttpd, Engine::Parallel},
                      Row{WebServerKind::Apache, Engine::Resumable}, Row{WebServerKind::Apache, Engine::Parallel}),
    row_name);

}  // namespace
}  // namespace zamrel
