// Which client carries an upload request, seen through the read time-outs: B2 storage URLs go
// through the B2 client, everything else through the web-service client. The shared clients get
// short limits here, before their first use.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "http/shared-clients.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixture;
using testing::Route;
using testing::TempDir;

class ShortLimits : public ::testing::Environment {
 public:
  void SetUp() override {
    ClientSettings web;
    web.read_timeout = 1000ms;
    ClientSettings b2;
    b2.read_timeout = 500ms;
    ASSERT_TRUE(set_shared_client_settings(SharedClient::Http, web));
    ASSERT_TRUE(set_shared_client_settings(SharedClient::B2, b2));
  }
};
const auto* const kLimits = ::testing::AddGlobalTestEnvironment(new ShortLimits);

TEST(UploadClients, EachUrlGoesThroughItsClientAndItsReadLimit) {
  TempDir dir;
  testing::write_file(dir / "a.bin", "0123456789");
  HttpFixture server;
  Route slow;
  slow.head_delay = 750ms;
  server.set_route("/b/o", slow);
  AppState state;
  auto put = [&](const std::string& url) {
    return run_command("upload_chunk_to_url",
                       {{"filePath", (dir / "a.bin").string()},
                        {"offset", 0},
                        {"length", 10},
                        {"uploadUrl", url},
                        {"transferId", "t"}},
                       state);
  };
  const std::string plain = server.url("/b/o?X-Amz-Signature=s");
  struct Case {
    std::string url;
    bool answered;
  };
  const Case cases[] = {
      {plain, true},
      {plain + "&bucket=f004.backblazeb2.com", false},
      {plain + "&endpoint=s3.us-west-004", false},
      {plain + "&bucket=F004.BACKBLAZEB2.COM", true},
  };
  for (const auto& c : cases) {
    auto result = put(c.url);
    if (c.answered) {
      EXPECT_TRUE(result) << c.url << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), "Upload request failed: operation timed out");
    }
  }

  // The web-service client's own limit bounds the wait for the storage's answer too.
  server.update_route("/b/o", [](Route& r) { r.head_delay = 1500ms; });
  EXPECT_EQ(put(plain).error(), "Upload request failed: operation timed out");
  EXPECT_TRUE(state.upload_requests.with([](auto& requests) { return requests.empty(); }));
}

// A chunk on a slow uplink takes longer than either limit to go out, but its bytes keep moving: the
// limits bound a silence, so only a storage that stops reading ends the request.
TEST(UploadClients, TheirLimitsBoundASilenceNotABodyThatKeepsMoving) {
  TempDir dir;
  const std::string bytes = testing::pattern_bytes(1024 * 1024);
  testing::write_file(dir / "chunk.bin", bytes);
  HttpFixture server;
  AppState state;
  struct Case {
    std::string path;
    std::string query;  // the B2 store's marker, or none
    std::chrono::milliseconds limit;
  };
  const Case clients[] = {{"/web/o", "", 1000ms}, {"/b2/o", "&bucket=f004.backblazeb2.com", 500ms}};
  for (const auto& c : clients) {
    for (const bool stalls : {false, true}) {
      SCOPED_TRACE(c.path + (stalls ? " stalled" : " steady"));
      Route slow_reader;
      // At most 64 KiB per eighth of the limit: the body takes more than twice the limit to go through.
      slow_reader.body_read_bytes = 64 * 1024;
      slow_reader.body_read_gap = c.limit / 8;
      if (stalls) {
        slow_reader.body_read_pause_after = 128 * 1024;
        slow_reader.body_read_pause = c.limit * 2;
      }
      server.set_route(c.path, slow_reader);
      const auto started = std::chrono::steady_clock::now();
      auto result = run_command("upload_chunk_to_url",
                                {{"filePath", (dir / "chunk.bin").string()},
                                 {"offset", 0},
                                 {"length", bytes.size()},
                                 {"uploadUrl", server.url(c.path + "?X-Amz-Signature=s" + c.query)},
                                 {"transferId", "t"}},
                                state);
      const auto took = std::chrono::steady_clock::now() - started;
      if (stalls) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Upload request failed: operation timed out");
      } else {
        ASSERT_TRUE(result) << result.error();
        EXPECT_GT(took, c.limit * 2);
        EXPECT_EQ(server.route(c.path).body, bytes);
      }
    }
  }
}

TEST(UploadClients, AnAbortBaseThatDoesNotAnswerInTimeFailsOverToTheNext) {
  HttpFixture silent, live;
  Route never;
  never.head_delay = 1500ms;
  silent.set_route("/api/videos/chunked-upload/abort", never);
  live.set_route("/api/videos/chunked-upload/abort", Route{});
  AppState state;
  auto result = run_command(
      "abort_upload",
      {{"uploadId", "u"}, {"apiUrl", ""}, {"apiUrls", {silent.url(""), live.url("")}}, {"sessionToken", "t"}}, state);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(live.request_count("/api/videos/chunked-upload/abort"), 1);
}

}  // namespace
}  // namespace zamrel
