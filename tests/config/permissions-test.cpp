// The allow-list of the window "main": which keys it holds, and which callers resolve to a grant.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/permissions.h"

namespace zamrel {
namespace {

// Checks which commands the window "main" may call, from the list of keys to the decision for a
// single call. The first tests look at the built-in table itself: its keys per plugin and the
// shape of its grants. The next ones pass calls to resolve and vary one thing at a time: the key,
// the window and webview, or the origin. The last ones leave the built-in table aside and check
// how a URL becomes an origin, how a hand-made authority weighs its grants, and the wildcard
// matcher.
std::string_view plugin_of(std::string_view key) {
  // The key must be at least as long as the prefix, since remove_prefix on a shorter view is
  // undefined; the caller asserts the prefix first. "plugin:window|close" becomes "window|close"
  // and then "window".
  key.remove_prefix(std::string_view("plugin:").size());
  return key.substr(0, key.find('|'));
}

TEST(AllowList, HoldsTheKeysOfThirteenPlugins) {
  // The counts add up to 118, the number checked below, so a change to the list has to change
  // both.
  const std::map<std::string_view, int> expected = {
      {"app", 8},  {"dialog", 3},    {"event", 4}, {"fs", 4},    {"image", 5},   {"menu", 22},   {"notification", 16},
      {"path", 8}, {"resources", 1}, {"shell", 1}, {"tray", 12}, {"webview", 4}, {"window", 30},
  };
  std::map<std::string_view, int> counted;
  std::set<std::string_view> distinct;
  for (std::string_view key : allowed_command_keys()) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_NE(key.find('|'), std::string_view::npos) << key;
    ++counted[plugin_of(key)];
    distinct.insert(key);
  }
  // Comparing whole maps also catches a plugin that is not expected at all. A key listed twice
  // would raise its count here but not the number of distinct keys.
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(distinct.size(), 118u);
  EXPECT_EQ(permission_authority().allowed().size(), 118u);
  EXPECT_TRUE(permission_authority().denied().empty());
  EXPECT_FALSE(permission_authority().checks_app_commands());
}

TEST(AllowList, EveryKeyHasOneLocalGrantForTheMainWindow) {
  for (const auto& [key, grants] : permission_authority().allowed()) {
    // Stops the test before grants[0] is read from an empty list.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, CallOrigin::Kind::Local) << key;
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"}) << key;
    // With no webview pattern, the window label alone decides;
    // MatchesTheCallingWindowNotTheWebview checks the effect.
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << key;
    EXPECT_FALSE(grants[0].scope_ref.has_value()) << key;
  }
}

TEST(AllowList, ResolvesOnlyListedKeysExactly) {
  struct Case {
    std::string_view key;
    bool allowed;
  };
  // The refused keys include near misses of a listed one: another letter case, a trailing blank, a
  // capital in the prefix and a key without its command part. Keys are compared as they come, with
  // no trimming or folding.
  const Case cases[] = {
      {"plugin:window|close", true},
      {"plugin:window|destroy", true},
      {"plugin:dialog|message", true},
      {"plugin:dialog|save", true},
      {"plugin:shell|open", true},
      {"plugin:fs|read", true},
      {"plugin:window|set_title", false},
      {"plugin:os|platform", false},
      {"plugin:os|arch", false},
      {"plugin:os|hostname", false},
      {"plugin:log|log", false},
      {"plugin:fs|remove", false},
      {"plugin:dialog|ask", false},
      {"plugin:window|Close", false},
      {"plugin:window|close ", false},
      {"Plugin:window|close", false},
      {"plugin:window", false},
      {"exit_app", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto grants = permission_authority().resolve(c.key, "main", "main", CallOrigin::local());
    EXPECT_EQ(grants.has_value(), c.allowed) << c.key;
  }
}

TEST(AllowList, MatchesTheCallingWindowNotTheWebview) {
  struct Case {
    std::string_view window;
    std::string_view webview;
    bool allowed;
  };
  // The pattern "main" has no wildcard, so both the longer "main2" and the shorter "mai" fail. The
  // webview label may be different or empty without changing the result.
  const Case cases[] = {
      {"main", "main", true}, {"main", "other", true},  {"main", "", true},      {"other", "main", false},
      {"", "main", false},    {"main2", "main", false}, {"Main", "main", false}, {"mai", "main", false},
  };
  for (const Case& c : cases) {
    auto grants = permission_authority().resolve("plugin:event|listen", c.window, c.webview, CallOrigin::local());
    EXPECT_EQ(grants.has_value(), c.allowed) << c.window << " / " << c.webview;
  }
}

TEST(AllowList, RefusesEveryRemoteCaller) {
  // Window and webview are the ones accepted for local calls, so the origin alone causes the
  // refusal.
  for (std::string_view key : allowed_command_keys())
    EXPECT_FALSE(permission_authority().resolve(key, "main", "main", CallOrigin::remote("https://evil.example/")))
        << key;
}

TEST(CallOrigin, OnlyTheEmbeddedOriginIsLocal) {
  struct Case {
    std::string_view url;
    bool local;
  };
  const Case cases[] = {
      {"zamrel://localhost/index.html", true},
      {"zamrel://localhost/", true},
      {"zamrel://localhost", true},
      {"zamrel://localhost/assets/app.js?x=1#y", true},
      {"zamrel://localhost.evil.example/index.html", false},
      {"zamrel://localhost@evil.example/index.html", false},
      {"zamrel://localhost:8080/index.html", false},
      {"zamrel://other/index.html", false},
      {"https://localhost/index.html", false},
      {"http://127.0.0.1:5173/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    CallOrigin origin = call_origin_of(c.url);
    EXPECT_EQ(origin.is_local(), c.local) << c.url;
    // A URL that is not local is kept unchanged in the origin, even when it is empty.
    if (!c.local) EXPECT_EQ(origin.url, c.url);
  }
}

TEST(Authority, DeniedWinsAndRemoteGrantsMatchTheirPattern) {
  GrantTable allowed;
  allowed["plugin:a|x"] = {CommandGrant{.window_patterns = {"main"}}};
  allowed["plugin:a|y"] = {CommandGrant{.window_patterns = {"main"}}};
  allowed["plugin:a|r"] = {CommandGrant{.origin = CallOrigin::Kind::Remote,
                                        .remote_url_pattern = "https://*.example.org/*",
                                        .window_patterns = {"win-*"}}};
  // One matching label is enough: the window "main" does not fit "none", but the webview "view-1"
  // fits "view-?". "view-10" has one character too many for the question mark.
  allowed["plugin:a|w"] = {CommandGrant{.window_patterns = {"none"}, .webview_patterns = {"view-?"}}};
  GrantTable denied;
  denied["plugin:a|y"] = {CommandGrant{.window_patterns = {"main"}}};
  PermissionAuthority authority(std::move(allowed), std::move(denied));

  EXPECT_TRUE(authority.resolve("plugin:a|x", "main", "main", CallOrigin::local()));
  // The key has the same grant in both tables, and the denied one decides.
  EXPECT_FALSE(authority.resolve("plugin:a|y", "main", "main", CallOrigin::local()));
  EXPECT_TRUE(authority.resolve("plugin:a|r", "win-2", "", CallOrigin::remote("https://app.example.org/page")));
  EXPECT_FALSE(authority.resolve("plugin:a|r", "win-2", "", CallOrigin::remote("https://app.example.com/page")));
  EXPECT_FALSE(authority.resolve("plugin:a|r", "win-2", "", CallOrigin::local()));
  EXPECT_TRUE(authority.resolve("plugin:a|w", "main", "view-1", CallOrigin::local()));
  EXPECT_FALSE(authority.resolve("plugin:a|w", "main", "view-10", CallOrigin::local()));
}

TEST(WildcardMatch, Table) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // A pattern has to cover the whole text, and a star may stand for nothing. In "xaxxb" the stars
  // of "*a*b" take "x" and "xx"; in "xaxxbc" the final "c" is left over, so the match fails.
  const Case cases[] = {
      {"main", "main", true},  {"main", "mains", false},  {"main", "", false},     {"*", "", true},
      {"*", "anything", true}, {"m*n", "main", true},     {"m*n", "mainx", false}, {"m?in", "main", true},
      {"*a*b", "xaxxb", true}, {"*a*b", "xaxxbc", false}, {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace zamrel
