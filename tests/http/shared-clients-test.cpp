// The process-wide clients: one build under concurrent first use, a failed build retried by the
// next use, their settings and failure texts, and which upload URLs go to the B2 client.
#include "http/shared-clients.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zamrel::Client;
using zamrel::ClientSettings;
using zamrel::SharedClient;

TEST(SharedClients, ConcurrentFirstUseBuildsOnce) {
  std::atomic<int> builds{0};
  zamrel::set_shared_client_build_hook([&](SharedClient which) -> std::optional<std::string> {
    if (which == SharedClient::B2) ++builds;
    std::this_thread::sleep_for(50ms);
    return std::nullopt;
  });
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<const Client*> seen;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto client = zamrel::get_b2_http_client();
      ASSERT_TRUE(client);
      std::lock_guard lock(mutex);
      seen.insert(client->get());
    });
  for (auto& t : threads) t.join();
  zamrel::set_shared_client_build_hook(nullptr);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ((*seen.begin())->settings().read_timeout, 300s);
  EXPECT_FALSE(zamrel::set_shared_client_settings(SharedClient::B2, ClientSettings{}));
}

TEST(SharedClients, FailedBuildIsRetriedByTheNextUse) {
  int builds = 0;
  zamrel::set_shared_client_build_hook([&](SharedClient which) -> std::optional<std::string> {
    if (which != SharedClient::Download) return std::nullopt;
    return ++builds == 1 ? std::optional<std::string>("TLS unavailable") : std::nullopt;
  });
  ClientSettings injected = zamrel::shared_client_settings(SharedClient::Download);
  EXPECT_EQ(injected.read_timeout, 120s);
  injected.read_timeout = 250ms;
  ASSERT_TRUE(zamrel::set_shared_client_settings(SharedClient::Download, injected));

  testing::internal::CaptureStderr();
  auto first = zamrel::get_download_http_client();
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Failed to create download HTTP client: TLS unavailable");
  EXPECT_NE(printed.find(first.error()), std::string::npos);

  auto second = zamrel::get_download_http_client();
  auto third = zamrel::get_download_http_client();
  zamrel::set_shared_client_build_hook(nullptr);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->get(), third->get());
  EXPECT_EQ(builds, 2);
  EXPECT_EQ((*second)->settings().read_timeout, 250ms);
}

TEST(SharedClients, WebServiceClientFailureText) {
  zamrel::set_shared_client_build_hook([](SharedClient) -> std::optional<std::string> { return "no TLS"; });
  testing::internal::CaptureStderr();
  auto client = zamrel::get_http_client();
  testing::internal::GetCapturedStderr();
  zamrel::set_shared_client_build_hook(nullptr);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "Failed to create HTTP client: no TLS");
  auto built = zamrel::get_http_client();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->settings().read_timeout, 120s);
  EXPECT_EQ((*built)->settings().pool_idle, 300s);
  EXPECT_EQ((*built)->settings().max_idle_per_host, 10);
}

TEST(IsB2Url, MatchesEitherMarkerAnywhereCaseSensitively) {
  struct Case {
    const char* url;
    bool b2;
  };
  const std::vector<Case> cases = {
      {"https://bucket.s3.us-west-004.backblazeb2.com/part?sig=1", true},
      {"https://f004.backblazeb2.com/file/b/x", true},
      {"https://s3.us-west-004.example-cdn.net/x", true},
      {"https://storage.example.com/upload?host=backblazeb2.com", true},
      {"https://storage.example.com/s3.us-west-004/part", true},
      {"https://bucket.S3.US-WEST-004.BACKBLAZEB2.COM/part", false},
      {"https://bucket.s3.amazonaws.com/part", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zamrel::is_b2_url(c.url), c.b2) << c.url;
}
