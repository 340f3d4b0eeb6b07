// The proxy of every request: GNOME's proxy settings (glib-networking's resolver, over an in-memory
// settings store) reach the client, and the environment's proxy variables win where they are set.
// The proxies are loopback servers that answer in their own name, so the body says which way a
// request went.
#include "http/proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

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
    set_desktop_credentials("", "");
  }

  // The desktop's proxy settings, as GNOME's network panel writes them: one proxy for http and https
  // (by default the desktop proxy's port), with the hosts it does not serve.
  void set_desktop_mode(const char* mode, std::optional<int> port = std::nullopt,
                        std::vector<const char*> ignore_hosts = {}) {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    ignore_hosts.push_back(nullptr);
    g_settings_set_strv(proxy, "ignore-hosts", ignore_hosts.data());
    g_settings_set_string(proxy, "mode", mode);
    for (const char* scheme : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
      GSettings* settings = g_settings_new(scheme);
      g_settings_set_string(settings, "host", "127.0.0.1");
      g_settings_set_int(settings, "port", port.value_or(desktop_proxy_.port()));
      g_object_unref(settings);
    }
    g_object_unref(proxy);
  }

  // A user name and password the desktop's http proxy asks for (none when empty).
  void set_desktop_credentials(const char* user, const char* password) {
    GSettings* settings = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_boolean(settings, "use-authentication", *user != 0);
    g_settings_set_string(settings, "authentication-user", user);
    g_settings_set_string(settings, "authentication-password", password);
    g_object_unref(settings);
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

// A proxy that cannot be reached is named as the cause, with where it was set and never with its
// credentials; a port no connection can use is said to be one. Words the failure classifier reads
// as a network failure ("connection") stay in the text.
TEST_F(Proxy, AProxyThatCannotBeReachedIsNamedAsTheCause) {
  int closed;
  {
    HttpFixture gone;
    closed = gone.port();
  }
  const std::string unreachable = fmt::format(
      "proxy connection failed: could not reach the proxy 127.0.0.1:{} set in {{}} (Couldn't connect to server)",
      closed);
  const std::string bad_port =
      "proxy connection failed: the proxy 127.0.0.1:{} set in {} has an invalid port (ports run from 1 to 65535)";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<int> desktop_port;  // nothing: no desktop proxy
    bool credentials;                 // the desktop's proxy asks for a user name and password
    std::string error;
  };
  const Case cases[] = {
      {"desktop, closed port",
       {},
       closed,
       false,
       fmt::format(fmt::runtime(unreachable), "the desktop's proxy settings")},
      {"desktop with credentials, closed port",
       {},
       closed,
       true,
       fmt::format(fmt::runtime(unreachable), "the desktop's proxy settings")},
      {"desktop, port 0", {}, 0, false, fmt::format(fmt::runtime(bad_port), 0, "the desktop's proxy settings")},
      {"http_proxy, closed port",
       {{"http_proxy", fmt::format("http://ann:s3cret@127.0.0.1:{}", closed)}},
       std::nullopt,
       false,
       fmt::format(fmt::runtime(unreachable), "the environment variable http_proxy")},
      {"http_proxy, port 0",
       {{"http_proxy", "http://ann:s3cret@127.0.0.1:0"}},
       std::nullopt,
       false,
       fmt::format(fmt::runtime(bad_port), 0, "the environment variable http_proxy")},
      {"HTTP_PROXY, port 70000",
       {{"HTTP_PROXY", "http://ann:s3/c@ret@127.0.0.1:70000"}},
       std::nullopt,
       false,
       fmt::format(fmt::runtime(bad_port), 70000, "the environment variable HTTP_PROXY")},
      {"all_proxy without a scheme, port 70000",
       {{"all_proxy", "ann:s3cret@127.0.0.1:70000"}},
       std::nullopt,
       false,
       fmt::format(fmt::runtime(bad_port), 70000, "the environment variable all_proxy")},
      // Sent past the proxy: the proxy is not what failed.
      {"no_proxy naming the host", {{"no_proxy", "127.0.0.1"}}, closed, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : c.environment) setenv(name.c_str(), value.c_str(), 1);
    set_desktop_credentials(c.credentials ? "ann" : "", c.credentials ? "s3cret" : "");
    if (c.desktop_port) set_desktop_mode("manual", *c.desktop_port);
    else set_desktop_mode("none");
    Request request;
    request.url = origin_.url("/media");
    auto answer = client_.fetch(request);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->body, "origin");
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Connect);
    EXPECT_EQ(answer.error().message, c.error);
    EXPECT_EQ(answer.error().message.find("s3"), std::string::npos);
    EXPECT_EQ(answer.error().message.find("ann"), std::string::npos);
  }
}

// Each hop of a redirect asks for the proxy of its own host: a hop to a host the desktop's proxy
// does not serve goes direct, and one to a host it serves goes through it, whichever the first was.
TEST_F(Proxy, EachHopOfARedirectGoesThroughTheProxyOfItsOwnHost) {
  HttpFixture other;
  other.set_route("/media", Route{.body = "other", .send_etag = false});
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/media";
  origin_.set_route("/hop", Route{.redirect_to = elsewhere});

  // From a host the proxy does not serve to one it does.
  set_desktop_mode("manual", std::nullopt, {"127.0.0.1"});
  Request request;
  request.url = origin_.url("/hop");
  auto through = client_.fetch(request);
  ASSERT_TRUE(through) << through.error().message;
  EXPECT_EQ(through->body, "desktop " + elsewhere);
  EXPECT_TRUE(other.requests().empty());

  // From a host the proxy serves (it answers the redirect itself) to one it does not.
  desktop_proxy_.set_route("*", Route{.redirect_to = elsewhere});
  set_desktop_mode("manual", std::nullopt, {"localhost"});
  request.url = origin_.url("/media");
  auto direct = client_.fetch(request);
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "other");
  EXPECT_EQ(other.requests().size(), 1u);
  ASSERT_FALSE(desktop_proxy_.requests().empty());
  EXPECT_EQ(desktop_proxy_.requests().back().target, origin_.url("/media"));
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

// Where a proxy text points: credentials, whatever they hold, are never part of it.
TEST(ProxyEndpoint, IsHostAndPortAsCurlReadsThem) {
  struct Case {
    const char* proxy;
    const char* text;
    std::optional<long> number;
  };
  const Case cases[] = {
      {"http://proxy.lan:3128", "proxy.lan:3128", 3128},
      {"http://ann:s3cret@proxy.lan:3128/", "proxy.lan:3128", 3128},
      {"http://ann:p/a@ss@proxy.lan:3128", "proxy.lan:3128", 3128},
      {"proxy.lan:8080", "proxy.lan:8080", 8080},
      {"http://proxy.lan", "proxy.lan:1080", 1080},
      {"https://proxy.lan", "proxy.lan:443", 443},
      {"socks5h://[::1]:1080", "[::1]:1080", 1080},
      {"http://proxy.lan:0", "proxy.lan:0", std::nullopt},
      {"http://proxy.lan:65535", "proxy.lan:65535", 65535},
      {"http://proxy.lan:65536", "proxy.lan:65536", std::nullopt},
      {"http://proxy.lan:99999999999999999999", "proxy.lan:99999999999999999999", std::nullopt},
      {"http://proxy.lan:http", "proxy.lan:http", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const ProxyEndpoint endpoint = proxy_endpoint(c.proxy);
    EXPECT_EQ(endpoint.text(), c.text);
    EXPECT_EQ(endpoint.number, c.number);
  }
}

}  // namespace
}  // namespace zamrel
