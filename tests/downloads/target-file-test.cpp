// A file already at a download's target, through both download commands against the scripted
// server: whatever the download does (fails, pauses, overwrites, meets a replaced object), the file
// stays exactly as it was until a whole new one is moved over it, and a file this app completed is
// confirmed in place only while the server still serves the version it came from.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/download-frame.h"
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
using zamrel::testing::RecordedRequest;
using zamrel::testing::Route;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

const std::string kProbe = "bytes=0-0";

// Each case runs with each command.
class TargetFileTest : public ::testing::TestWithParam<const char*> {
 protected:
  CommandResult download(const std::filesystem::path& target, Json extra = Json::object()) {
    Json args = {{"url", server.url("/media.bin")}, {"localPath", target.native()}, {"videoId", "vid-1"}};
    args.update(extra);
    return run_command(GetParam(), args, state);
  }
  bool parallel() const { return std::string_view(GetParam()) == "download_file_parallel"; }
  // The requests of one run that could carry body bytes (the parallel engine's probe carries one).
  std::vector<RecordedRequest> fetches_since(std::size_t before) {
    auto all = server.requests_for("/media.bin");
    std::vector<RecordedRequest> fetches;
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i].range != kProbe) fetches.push_back(all[i]);
    return fetches;
  }

  ShortWaits waits;
  HttpFixture server;
  AppState state;
  TempDir dir;
};

// The user's file is never consumed: not by an overwrite that then fails, and not by a "resume"
// onto a shorter copy whose version nothing recorded (it would be spliced with the new version's
// tail, or discarded with the partial file when the download fails).
TEST_P(TargetFileTest, AFileThisAppDidNotWriteIsReplacedOnlyByAWholeNewOne) {
  const std::string body = pattern_bytes(40000, 21);
  const std::string older = pattern_bytes(30000, 22);  // an earlier, shorter version of the video
  Route refusing{.body = body};
  // The probe passes; every request for bytes is refused, as an expired link is.
  refusing.before_answer = [](Route& route, const RecordedRequest& request) {
    route.status = request.range == kProbe ? 200 : 403;
  };
  struct Case {
    std::string name;
    std::string user_file;
    bool overwrite;
    Route route;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"overwrite, then the source fails", older, true, refusing, false},
      {"resume onto a shorter copy, then the source fails", body.substr(0, 35000), false, refusing, false},
      {"resume onto an earlier version", older, false, {.body = body}, true},
      {"resume onto a shorter copy", body.substr(0, 35000), false, {.body = body}, true},
      {"overwrite", older, true, {.body = body}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir / c.name;
    const auto target = folder / "a.mov";
    std::filesystem::create_directories(folder);
    write_file(target, c.user_file);
    server.set_route("/media.bin", c.route);
    const std::size_t before = server.requests_for("/media.bin").size();
    auto result = download(target, {{"overwrite", c.overwrite}});
    if (!c.completes) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(file_bytes(target) == c.user_file);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(file_bytes(target) == body);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.mov"});
    // Fetched whole from its first byte: nothing of the old file was kept as the new one's start.
    auto fetches = fetches_since(before);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].range, parallel() ? "bytes=0-39999" : "");
    EXPECT_EQ(recorded_source_version(target), etag_of(body));
  }
}

// A pause part-way through an overwrite leaves the old file as it was beside the new partial data.
TEST_P(TargetFileTest, APausedOverwriteLeavesTheOldFileAsItWas) {
  const std::string body = pattern_bytes(400000, 23);
  const std::string older = pattern_bytes(300000, 24);
  const auto target = dir / "a.mov";
  write_file(target, older);
  server.set_route("/media.bin", {.body = body, .stall_after_bytes = 100000});
  auto run = std::async(std::launch::async, [&] { return download(target, {{"overwrite", true}}); });
  wait_until([&] { return !fetches_since(0).empty(); });
  std::this_thread::sleep_for(50ms);
  run_command("pause_download", {{"videoId", "vid-1"}}, state);
  auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "paused");
  EXPECT_TRUE(file_bytes(target) == older);
  EXPECT_TRUE(std::filesystem::exists(partial_download_path(target, "vid-1")));
}

// A file this app completed is confirmed without fetching it again while the server serves its
// version at its size; once the object is replaced, the new version is fetched whole.
TEST_P(TargetFileTest, AFinishedDownloadIsResumedOnlyAgainstItsOwnVersion) {
  const std::string body = pattern_bytes(40000, 25);
  const std::string longer = pattern_bytes(50000, 26);
  const auto target = dir / "a.mov";
  server.set_route("/media.bin", {.body = body});
  ASSERT_TRUE(download(target));
  ASSERT_EQ(recorded_source_version(target), etag_of(body));

  // Confirmed in place: the single-stream engine asks only for the file's last byte, whose answer
  // names the version and size (the parallel engine's probe is not counted).
  std::size_t before = server.requests_for("/media.bin").size();
  auto again = download(target);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["finalSize"], 40000);
  EXPECT_TRUE(file_bytes(target) == body);
  auto fetches = fetches_since(before);
  if (parallel()) {
    EXPECT_TRUE(fetches.empty());
  } else {
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].range, "bytes=39999-39999");
    EXPECT_FALSE(fetches[0].header("If-Range"));
  }

  // Replaced by a longer version: the new one whole, never the old one with the new one's tail.
  server.set_route("/media.bin", {.body = longer});
  before = server.requests_for("/media.bin").size();
  auto replaced = download(target);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(file_bytes(target) == longer);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.mov"});
  EXPECT_EQ(recorded_source_version(target), etag_of(longer));
  // The single-stream engine's last byte is answered by the new version: the object is then fetched
  // whole from byte 0; the parallel engine's probe saw the new version.
  auto whole_fetch = [&](const std::string& last_byte) {
    auto fetches = fetches_since(before);
    if (parallel()) {
      ASSERT_EQ(fetches.size(), 1u);
      EXPECT_EQ(fetches[0].range, "bytes=0-49999");
    } else {
      ASSERT_EQ(fetches.size(), 2u);
      EXPECT_EQ(fetches[0].range, last_byte);
      EXPECT_FALSE(fetches[0].header("If-Range"));
      EXPECT_EQ(fetches[1].range, "");
    }
  };
  whole_fetch("bytes=39999-39999");

  // A version note that does not match what the server serves confirms nothing.
  ASSERT_EQ(::setxattr(target.c_str(), kSourceVersionAttribute, "\"other\"", 7, 0), 0);
  before = server.requests_for("/media.bin").size();
  ASSERT_TRUE(download(target));
  EXPECT_TRUE(file_bytes(target) == longer);
  whole_fetch("bytes=49999-49999");

  // A shorter file of the version still served is not extended: it is fetched whole, from byte 0.
  ::truncate(target.c_str(), 30000);
  before = server.requests_for("/media.bin").size();
  ASSERT_TRUE(download(target));
  EXPECT_TRUE(file_bytes(target) == longer);
  if (!parallel()) {
    auto fetches = fetches_since(before);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].range, "bytes=29999-29999");
    EXPECT_EQ(fetches[1].range, "");
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, TargetFileTest,
                         ::testing::Values("download_file_resumable", "download_file_parallel"), [](const auto& info) {
                           return std::string(info.param) == "download_file_parallel" ? "Parallel" : "Resumable";
                         });

}  // namespace
}  // namespace zamrel
