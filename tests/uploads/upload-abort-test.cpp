// Abandoning an upload session on the web service: the base-URL list, the failover from a busy
// or unreachable base to the next, the warning for other answers, and the token kept out of logs.
#include <gtest/gtest.h>

#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "runtime/logging.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using testing::HttpFixture;
using testing::Route;
using testing::TempDir;

constexpr const char* kAbortPath = "/api/videos/chunked-upload/abort";
constexpr const char* kToken = "tok-7f3a9c";

// Every test of this file logs into one file, read back to see the warnings.
class LogFile : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(init_logging(dir_.path(), "test.log")); }
  static std::string text() {
    flush_logs();
    return testing::read_file(dir_.path() / "test.log");
  }

 private:
  static inline TempDir dir_;
};
const auto* const kLog = ::testing::AddGlobalTestEnvironment(new LogFile);

// A port with nothing listening on it.
int closed_port() {
  HttpFixture gone;
  return gone.port();
}

struct Bases {
  HttpFixture first, second;
  Bases(int first_status, int second_status) {
    Route a, b;
    a.put_status = first_status;
    a.put_etag = "-";
    b.put_status = second_status;
    b.put_etag = "-";
    first.set_route(kAbortPath, a);
    second.set_route(kAbortPath, b);
  }
};

CommandResult abort_with(const std::string& api_url, std::optional<std::vector<std::string>> api_urls,
                         const std::string& token = kToken) {
  AppState state;
  Json args = {{"uploadId", "up-42"}, {"apiUrl", api_url}, {"sessionToken", token}};
  if (api_urls) args["apiUrls"] = *api_urls;
  return run_command("abort_upload", args, state);
}

TEST(AbortUpload, BusyBasesFailOverAndOtherAnswersEndTheSearch) {
  struct Case {
    int first_status;
    int second_requests;
  };
  // 503 moves on; 200 and 404 are answers (404 with a warning).
  const Case cases[] = {{503, 1}, {408, 1}, {429, 1}, {500, 1}, {502, 1}, {504, 1}, {200, 0}, {404, 0}, {501, 0}};
  for (const auto& c : cases) {
    Bases bases(c.first_status, 200);
    const std::string first = fmt::format("http://127.0.0.1:{}", bases.first.port());
    const std::string second = fmt::format("http://127.0.0.1:{}", bases.second.port());
    // A blank entry and the same base twice in a row are dropped; the trailing "/" is not doubled.
    auto result =
        abort_with("http://ignored.invalid", std::vector<std::string>{"  ", first + "/", first + "/", second});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, true);
    auto requests = bases.first.requests();
    ASSERT_EQ(requests.size(), 1u) << c.first_status;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, kAbortPath);
    EXPECT_EQ(requests[0].body, R"({"uploadId":"up-42"})");
    EXPECT_EQ(requests[0].header("Authorization"), fmt::format("Bearer {}", kToken));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(bases.second.request_count(kAbortPath), c.second_requests) << c.first_status;
  }
}

TEST(AbortUpload, AnUnreachableBaseFailsOverToTheNext) {
  Bases bases(200, 200);
  auto result =
      abort_with("", std::vector<std::string>{fmt::format("http://127.0.0.1:{}", closed_port()), bases.second.url("")});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(bases.second.request_count(kAbortPath), 1);
}

TEST(AbortUpload, AnswersOtherThanSuccessAreLoggedWithoutTheTokenOrTheId) {
  Bases bases(200, 200);
  bases.first.update_route(kAbortPath, [](Route& r) {
    r.fail_next = 1;
    r.fail_status = 404;
  });
  ASSERT_TRUE(abort_with(bases.first.url("/"), std::nullopt));
  // The last base's busy answer is logged too.
  Bases busy(503, 503);
  ASSERT_TRUE(abort_with(busy.first.url(""), std::vector<std::string>{}));
  const std::string log = LogFile::text();
  EXPECT_NE(
      log.find("[app_lib][WARN] [abort_upload] server returned 404 Not Found for the upload session: unavailable"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("server returned 503 Service Unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("up-42"), std::string::npos);
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos);
}

TEST(AbortUpload, FailsWhenNoBaseIsLeftOrNoneCanBeReached) {
  Bases bases(200, 200);
  const std::string live = bases.first.url("");
  EXPECT_EQ(abort_with(live, std::vector<std::string>{" ", "\t", ""}).error(), "No abort endpoint configured");
  EXPECT_EQ(abort_with("   ", std::nullopt).error(), "No abort endpoint configured");
  EXPECT_EQ(bases.first.request_count(kAbortPath), 0);

  const std::string gone = fmt::format("http://127.0.0.1:{}", closed_port());
  auto failed = abort_with("", std::vector<std::string>{gone, gone + "/"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Abort request failed: ")) << failed.error();
  EXPECT_EQ(failed.error().find("127.0.0.1"), std::string::npos) << failed.error();

  // A token that would add header lines is refused before anything is sent.
  EXPECT_EQ(abort_with(live, std::nullopt, "abc\r\nX-Injected: 1").error(),
            "Abort request failed: invalid header value for Authorization");
  EXPECT_EQ(bases.first.request_count(kAbortPath), 0);
}

}  // namespace
}  // namespace zamrel
