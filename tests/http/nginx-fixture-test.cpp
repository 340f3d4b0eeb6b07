// The download client against Debian's nginx: ranged reads with sendfile, a server that ignores
// ranges, a per-connection rate limit, PUT through the dav module and one kept-alive connection.
#include <gtest/gtest.h>

#include "fixtures/http-fixture.h"
#include "fixtures/nginx-fixture.h"
#include "http/clients.h"

using namespace std::chrono_literals;
using zamrel::Client;
using zamrel::ClientSettings;
using zamrel::Request;
using zamrel::testing::NginxFixture;
using zamrel::testing::NginxOptions;
using zamrel::testing::pattern_bytes;

namespace {

// Generous: nginx's own start and the TLS handshake share the machine with the other suites.
ClientSettings limits() {
  ClientSettings settings;
  settings.connect_timeout = 5s;
  settings.read_timeout = 5s;
  return settings;
}

Request ranged(std::string url, std::string range) {
  Request request;
  request.url = std::move(url);
  if (!range.empty()) request.headers = {{"Range", std::move(range)}};
  return request;
}

}  // namespace

class NginxFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::program()) GTEST_SKIP() << "nginx is not installed";
  }
};

TEST_F(NginxFixtureTest, RangedReadsOnOneConnection) {
  struct Case {
    NginxOptions options;
    std::string range;
    long status;
    std::size_t first;
    std::size_t count;
  };
  const std::string object = pattern_bytes(3 << 20);
  const std::vector<Case> cases = {
      {{}, "bytes=1048576-2097151", 206, 1 << 20, 1 << 20},
      {{}, "bytes=3145000-", 206, 3145000, object.size() - 3145000},
      {{}, "", 200, 0, object.size()},
      {{.ranges = false}, "bytes=0-99", 200, 0, object.size()},
      {{.limit_rate = "2m", .limit_rate_after = "1m"}, "bytes=0-1199999", 206, 0, 1'200'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    NginxFixture nginx(c.options);
    nginx.put_file("media/clip.mp4", object);
    Client client(limits());
    for (int round = 0; round < 2; ++round) {
      auto got = client.fetch(ranged(nginx.url("/media/clip.mp4"), c.range), object.size());
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->head.status, c.status);
      EXPECT_TRUE(got->body == object.substr(c.first, c.count));
    }
    EXPECT_EQ(nginx.connection_count(), 1);
    ASSERT_EQ(nginx.requests().size(), 2u);
    EXPECT_EQ(nginx.requests()[0].range, c.range);
  }
}

TEST_F(NginxFixtureTest, PutStoresTheBody) {
  NginxFixture nginx;
  Client client(limits());
  const std::string body = pattern_bytes(100'000, 7);
  Request put;
  put.method = "PUT";
  put.url = nginx.url("/uploads/part-1");
  put.body_size = body.size();
  std::size_t offset = 0;
  put.body_reader = [&](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    const std::size_t n = std::min(capacity, body.size() - offset);
    std::copy_n(body.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  auto head = client.send(put);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(zamrel::testing::read_file(nginx.root() / "uploads/part-1"), body);
}

TEST_F(NginxFixtureTest, UntrustedCertificateIsRefused) {
  NginxFixture nginx({.tls = true});
  nginx.put_file("a.bin", "secret bytes");
  Client client(limits());
  auto got = client.fetch(ranged(nginx.url("/a.bin"), ""));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, zamrel::ErrorKind::Transport);
  EXPECT_EQ(got.error().message.rfind("tls error", 0), 0u) << got.error().message;
  EXPECT_TRUE(nginx.requests().empty());
}
