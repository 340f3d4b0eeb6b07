// The proxy of every request: GNOME's proxy settings (glib-networking's resolver, over an in-memory
// settings store) reach the client, and the environment's proxy variables win where they are set.
// The proxies are loopback servers that answer in their own name, so the body says which way a
// request went.
#include "http/proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "fixtures/http-fixture.h"
#include "http/clients.h"

using namespace std::chrono_literals;

namespace zamrel {
namespace {

using testing::HttpFixture;
using testing::Route;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// A forward proxy that answers every request itself: "<name> <request line's target>".
void answer_as_proxy(HttpFixture& server, const std::string& name) {
  server.set_route("*", Route{.respond = [name](const testing::RecordedRequest& r) { return name + " " + r.target; }});
}

ClientSettings short_limits() {
  ClientSettings settings;
  settings.connect_timeout = 5s;
  settings.read_timeout = 10s;
  return settings;
}

class Proxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before GIO picks its resolver, once for the process: GNOME's, over settings kept in memory.
    setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }

  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "GProxyResolverGnome")
        << "GNOME's proxy resolver (glib-networking, gsettings-desktop-schemas) is missing";
    origin_.set_route("/media", Route{.body = "origin", .send_etag = false});
    answer_as_proxy(desktop_proxy_, "desktop");
    answer_as_proxy(environment_proxy_, "environment");
    set_desktop_mode("manual");
  }

  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  // The desktop's proxy settings, as GNOME's network panel writes them: one proxy for http and https.
  void set_desktop_mode(const char* mode) {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    const char* none[] = {nullptr};
    g_settings_set_strv(proxy, "ignore-hosts", none);
    g_settings_set_string(proxy, "mode", mode);
    for (const char* scheme : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
      GSettings* settings = g_settings_new(scheme);
      g_settings_set_string(settings, "host", "127.0.0.1");
      g_settings_set_int(settings, "port", desktop_proxy_.port());
      g_object_unref(settings);
    }
    g_object_unref(proxy);
  }

  // The body of a GET of the origin's "/media", or the error.
  std::string fetch_media() {
    Request request;
    request.url = origin_.url("/media");
    auto answer = client_.fetch(request);
    return answer ? answer->body : "error: " + answer.error().message;
  }

  HttpFixture origin_;
  HttpFixture desktop_proxy_;
  HttpFixture environment_proxy_;
  Client client_{short_limits()};
};

TEST_F(Proxy, TheEnvironmentWinsWhereItIsSetElseTheDesktopDecides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;  // "<env>" stands for the environment's proxy
    const char* desktop_mode;
    const char* went;  // "origin", "desktop" or "environment"
  };
  const Case cases[] = {
      {"the desktop's proxy", {}, "manual", "desktop"},
      {"no desktop proxy", {}, "none", "origin"},
      {"http_proxy", {{"http_proxy", "<env>"}}, "manual", "environment"},
      {"HTTP_PROXY", {{"HTTP_PROXY", "<env>"}}, "manual", "environment"},
      {"all_proxy", {{"all_proxy", "<env>"}}, "manual", "environment"},
      {"ALL_PROXY", {{"ALL_PROXY", "<env>"}}, "none", "environment"},
      {"an empty http_proxy counts as unset", {{"http_proxy", ""}}, "manual", "desktop"},
      {"https_proxy is not for http", {{"https_proxy", "<env>"}}, "manual", "desktop"},
      {"no_proxy naming the host", {{"no_proxy", "127.0.0.1"}}, "manual", "origin"},
      {"NO_PROXY over http_proxy", {{"NO_PROXY", "127.0.0.1"}, {"http_proxy", "<env>"}}, "manual", "origin"},
      {"no_proxy naming another host", {{"no_proxy", "example.com"}}, "manual", "desktop"},
  };
  const std::string environment_url = "http://127.0.0.1:" + std::to_string(environment_proxy_.port());
  for (const Case& c : cases) {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : c.environment)
      setenv(name.c_str(), value == "<env>" ? environment_url.c_str() : value.c_str(), 1);
    set_desktop_mode(c.desktop_mode);
    const std::string went = c.went;
    const std::string expected = went == "origin" ? "origin" : went + " " + origin_.url("/media");
    EXPECT_EQ(fetch_media(), expected) << c.name;
  }
}

// An https request through a proxy is a CONNECT to the proxy (which these stand-ins cannot carry on).
TEST_F(Proxy, HttpsGoesThroughTheDesktopsProxyUnlessTheEnvironmentHasOne) {
  const std::string target = "127.0.0.1:" + std::to_string(origin_.port());
  auto connects = [&](const HttpFixture& server) {
    int count = 0;
    for (const auto& r : server.requests()) count += r.method == "CONNECT" && r.target == target;
    return count;
  };
  Request request;
  request.url = "https://" + target + "/media";
  EXPECT_FALSE(client_.send(request).has_value());
  EXPECT_EQ(connects(desktop_proxy_), 1);

  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(environment_proxy_.port())).c_str(), 1);
  EXPECT_FALSE(client_.send(request).has_value());
  EXPECT_EQ(connects(environment_proxy_), 1);
  EXPECT_EQ(connects(desktop_proxy_), 1);
  EXPECT_TRUE(origin_.requests().empty());
}

TEST(CurlProxyOf, TakesTheKindsCurlHas) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://proxy.lan:3128", "http://proxy.lan:3128"},
      {"https://proxy.lan:443", "https://proxy.lan:443"},
      {"socks://proxy.lan:1080", "socks5h://proxy.lan:1080"},
      {"socks5://proxy.lan:1080", "socks5h://proxy.lan:1080"},
      {"socks4a://proxy.lan:1080", "socks4a://proxy.lan:1080"},
      {"socks4://proxy.lan:1080", "socks4://proxy.lan:1080"},
      {"ftp://proxy.lan:21", std::nullopt},
  };
  for (const auto& [gio, curl] : cases) EXPECT_EQ(curl_proxy_of(gio), curl) << gio;
}

}  // namespace
}  // namespace zamrel
