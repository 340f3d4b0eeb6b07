// check_for_update against a release service on loopback: the primary address, the fallback,
// both down, time limits per request, and the error texts by phase.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/http-fixture.h"
#include "shell/dispatcher.h"
#include "updater/updater-limits.h"

namespace zamrel {
namespace {

using testing::HttpFixture;
using testing::Route;

// The command is given only a base address. Both paths are expected under it, this one asked first
// and the next one after certain failures.
constexpr const char* kPrimary = "/api/desktop/latest-version";
constexpr const char* kFallback = "/downloads/latest.json";

// The notes differ between the two manifests so that a test can tell which one was used. The
// second has no platforms, so its download address has to come from elsewhere.
const std::string kPrimaryManifest =
    R"({"version":"2.1.0","notes":"from api","platforms":{"darwin-aarch64":{"url":"https://cdn.test/Z.dmg","sha256":"ab"}}})";
const std::string kFallbackManifest = R"({"version":"2.0.9","notes":"from site"})";

// An address where nothing listens.
std::string closed_port_url() {
  // The zeroed address asks for port 0, so the kernel picks a free one. The socket is bound but
  // never listens, and the port must be read before the close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order: without ntohs, 8080 (0x1F90) would read as 36895
  // (0x901F) on a little-endian machine.
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

class UpdateCheck : public ::testing::Test {
 protected:
  // One second is well below the delays used in the slow cases. The limits live outside the
  // fixture object, so TearDown has to put the defaults back for later tests.
  void SetUp() override { set_updater_limits({.manifest_request = std::chrono::milliseconds(1000)}); }
  void TearDown() override { set_updater_limits({}); }

  // The default version, 2.0.8, is older than both manifests' versions.
  CommandResult check(const std::string& api_url, const std::string& current = "2.0.8") {
    return run_command("check_for_update", {{"apiUrl", api_url}, {"currentVersion", current}}, state_);
  }

  HttpFixture server_;
  AppState state_;
};

TEST_F(UpdateCheck, UsesThePrimaryWhenItAnswers) {
  server_.set_route(kPrimary, {.body = kPrimaryManifest, .content_type = "application/json"});
  server_.set_route(kFallback, {.body = kFallbackManifest});
  // The base ends in two slashes, yet the request is looked up below under the plain path.
  auto result = check(server_.url("//"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["latestVersion"], "2.1.0");
  EXPECT_EQ((*result)["notes"], "from api");
  EXPECT_EQ((*result)["downloadUrl"], "https://cdn.test/Z.dmg");
  EXPECT_EQ((*result)["updateAvailable"], true);
  // The answer reaches the page with its keys in their declared order.
  std::vector<std::string> keys;
  // Comparing vectors makes the order count; alphabetical keys would put currentVersion first.
  for (const auto& item : result->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"updateAvailable", "currentVersion", "latestVersion", "notes", "pubDate",
                                            "mandatory", "downloadUrl", "sha256"}));
  EXPECT_EQ(server_.request_count(kFallback), 0);
  auto requests = server_.requests_for(kPrimary);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

// An error status or a late response head sends the check on to the fallback. Once the primary has
// answered with success, a body that stalls, breaks off or does not parse is final, even with a
// good fallback waiting.
TEST_F(UpdateCheck, FallsBackOrFailsByPhase) {
  // In the trickle case 116 bytes arrive 4 at a time, 50 ms apart, which takes about 1.4 s. No
  // single gap comes near the 1000 ms limit, so only a limit on the whole request ends it.
  const struct {
    const char* name;
    std::optional<Route> primary;
    std::optional<Route> fallback;
    // Each case sets one of these two and leaves the other null; error_prefix picks the branch in
    // the loop.
    const char* expected_notes;  // success: the manifest used
    const char* error_prefix;    // failure: the phase's text
  } cases[] = {
      {"primary 404, fallback answers", Route{.status = 404}, Route{.body = kFallbackManifest}, "from site", nullptr},
      {"primary 503, fallback answers", Route{.body = kPrimaryManifest, .status = 503},
       Route{.body = kFallbackManifest}, "from site", nullptr},
      {"primary too slow, fallback answers",
       Route{.body = kPrimaryManifest, .head_delay = std::chrono::milliseconds(3000)}, Route{.body = kFallbackManifest},
       "from site", nullptr},
      {"fallback error page", Route{.status = 500}, Route{.body = "<html>oops</html>", .status = 500}, nullptr,
       "Failed to fetch update manifest: HTTP 500 Internal Server Error"},
      {"fallback missing", Route{.status = 404}, std::nullopt, nullptr,
       "Failed to fetch update manifest: HTTP 404 Not Found"},
      {"fallback 404 with a JSON body", Route{.status = 404}, Route{.body = kFallbackManifest, .status = 404}, nullptr,
       "Failed to fetch update manifest: HTTP 404 Not Found"},
      {"fallback not JSON", Route{.status = 404}, Route{.body = "<html/>"}, nullptr,
       "Failed to parse update manifest JSON: "},
      {"primary not JSON is not retried", Route{.body = "<html/>"}, Route{.body = kFallbackManifest}, nullptr,
       "Failed to parse update manifest JSON: "},
      {"primary body stalls past the limit", Route{.body = kPrimaryManifest, .stall_after_bytes = 5},
       Route{.body = kFallbackManifest}, nullptr, "Failed to read update manifest response: "},
      {"primary body cut short", Route{.body = kPrimaryManifest, .drop_after_bytes = 5},
       Route{.body = kFallbackManifest}, nullptr, "Failed to read update manifest response: "},
      {"primary trickles past the whole-request limit",
       Route{.body = kPrimaryManifest, .trickle_bytes = 4, .trickle_gap = std::chrono::milliseconds(50)},
       Route{.body = kFallbackManifest}, nullptr, "Failed to read update manifest response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps one case's routes from answering in the next, where an
    // unset route has to stay unset.
    HttpFixture server;
    if (c.primary) server.set_route(kPrimary, *c.primary);
    if (c.fallback) server.set_route(kFallback, *c.fallback);
    auto result = check(server.url(""));
    if (c.error_prefix) {
      ASSERT_FALSE(result.has_value()) << result->dump();
      // Only the start is compared, since the parse and read texts go on with a detail after the
      // colon.
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
      EXPECT_EQ(result.error().find("127.0.0.1"), std::string::npos) << "no address in error texts";
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ((*result)["notes"], c.expected_notes);
      // Every successful case here uses the manifest without platforms, so the address is the
      // general download path under the same base.
      EXPECT_EQ((*result)["downloadUrl"], server.url("/downloads/latest"));
    }
  }
}

TEST_F(UpdateCheck, BothAddressesDownIsAFetchFailure) {
  // Both paths share this closed port, so the fallback is refused as well.
  auto result = check(closed_port_url());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to fetch update manifest: ")) << result.error();
  EXPECT_EQ(result.error().find("127.0.0.1"), std::string::npos) << "no address in error texts";
}

TEST_F(UpdateCheck, AFallbackThatNeverAnswersEndsWithinItsLimit) {
  server_.set_route(kPrimary, {.status = 502});
  // Waiting out the 30 seconds would give a success from this manifest, so the failure shows that
  // the second request is cut off too.
  server_.set_route(kFallback, {.body = kFallbackManifest, .head_delay = std::chrono::seconds(30)});
  auto result = check(server_.url(""));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to fetch update manifest: ")) << result.error();
}

TEST_F(UpdateCheck, ArgumentsAreRequired) {
  // check() always passes both arguments, so the command is called directly. The exact text shows
  // that the missing key is reported instead of a failed fetch.
  auto result = run_command("check_for_update", {{"apiUrl", "http://127.0.0.1:1"}}, state_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "invalid args `currentVersion` for command `check_for_update`: command check_for_update missing required "
            "key currentVersion");
}

}  // namespace
}  // namespace zamrel
