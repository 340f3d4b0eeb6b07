// Every page call through the one entry point: origin, allow-list, then the plugin or the
// application's dispatcher, with the texts the page sees when a call is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "fixtures/temp-dir.h"
#include "platform/open-uri.h"
#include "shell/page-call.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPage = "zamrel://localhost/index.html";
constexpr std::string_view kRefusedAddress =
    "Scoped command argument at position 0 was found, but failed regex validation "
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

CommandResult call(std::string key, Json args = Json::object(), std::string_view page = kPage,
                   std::string_view window = "main") {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto once = std::make_shared<std::once_flag>();
  auto future = answer->get_future();
  handle_page_call(
      PageCall{std::move(key), std::move(args), std::string(page), std::string(window), "main", nullptr},
      [answer, once](CommandResult result) { std::call_once(*once, [&] { answer->set_value(std::move(result)); }); });
  if (future.wait_for(30s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return future.get();
}

class PageCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    set_uri_opener([this](std::string_view uri) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(uri);
      return {};
    });
    set_exit_request([this](int code) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      exit_codes_.push_back(code);
      return {};
    });
  }
  void TearDown() override {
    set_uri_opener({});
    set_exit_request({});
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

  testing::TempDir home_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<int> exit_codes_;
};

TEST_F(PageCallTest, RefusedAndUnknownCallsGetTheirTexts) {
  struct Case {
    std::string key;
    Json args;
    std::string_view page;
    std::string_view window;
    std::string error;
  };
  const Case cases[] = {
      {"plugin:os|platform", {}, kPage, "main", "Command plugin:os|platform not allowed by ACL"},
      {"plugin:log|log", {{"level", 3}, {"message", "x"}}, kPage, "main", "Command plugin:log|log not allowed by ACL"},
      {"plugin:window|set_title",
       {{"value", "x"}},
       kPage,
       "main",
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:app|version", {}, kPage, "other", "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", {}, "https://evil.example/", "main", "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version",
       {},
       "zamrel://localhost.evil.example/",
       "main",
       "Command plugin:app|version not allowed by ACL"},
      {"exit_app", {}, "https://evil.example/index.html", "main", "Command exit_app not allowed by ACL"},
      {"get_access_token", {}, "http://127.0.0.1:5173/", "main", "Command get_access_token not allowed by ACL"},
      {"Exit_app", {}, kPage, "main", "Command Exit_app not found"},
      {"exit_app ", {}, kPage, "main", "Command exit_app  not found"},
      {"Plugin:app|version", {}, kPage, "main", "Command Plugin:app|version not found"},
      {"plugin:menu|new", {}, kPage, "main", "Command new not found"},
      {"plugin:tray|new", {}, kPage, "main", "Command new not found"},
      {"plugin:dialog|save", {}, kPage, "main", "Command save not found"},
      {"plugin:shell|open", {{"path", "file:///etc/passwd"}}, kPage, "main", std::string(kRefusedAddress)},
      {"plugin:shell|open",
       {{"path", "https://zamrel.example"}, {"with", "firefox"}},
       kPage,
       "main",
       "opening with a chosen program is not allowed"},
      {"plugin:shell|open",
       {},
       kPage,
       "main",
       "invalid args `path` for command `open`: command open missing required key path"},
  };
  for (const Case& c : cases) {
    auto result = call(c.key, c.args, c.page, c.window);
    ASSERT_FALSE(result.has_value()) << c.key << " answered " << result->dump();
    EXPECT_EQ(result.error(), c.error) << c.key;
  }
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(exit_codes().empty()) << "a refused exit_app reached the dispatcher";
}

TEST_F(PageCallTest, FileAccessRefusesEveryPath) {
  for (std::string key : {"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read", "plugin:fs|write"}) {
    auto result = call(key, {{"path", home_.path().string()}});
    ASSERT_FALSE(result.has_value()) << key;
    EXPECT_EQ(result.error(), "forbidden path: no file-system scope is granted to this window") << key;
  }
}

TEST_F(PageCallTest, AllowedCallsAnswer) {
  struct Case {
    std::string key;
    Json args;
    Json expected;
  };
  const Case cases[] = {
      {"plugin:app|version", {}, "2.0.8"},
      {"plugin:app|name", {}, "Zamrel"},
      {"plugin:notification|is_permission_granted", {}, true},
      {"plugin:notification|request_permission", {}, "granted"},
      {"plugin:path|resolve_directory", {{"directory", "Download"}}, (home_.path() / "Downloads").string()},
      {"plugin:path|resolve_directory", {{"directory", "Home"}}, home_.path().string()},
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}, "/a/c/d"},
      {"plugin:path|basename", {{"path", "/a/b.mp4"}}, "b.mp4"},
      {"plugin:path|extname", {{"path", "/a/b.mp4"}}, "mp4"},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, false},
      {"plugin:shell|open", {{"path", "https://zamrel.example/activate"}}, nullptr},
      {"plugin:shell|open", {{"path", "http://127.0.0.1:8080/activate?code=1"}, {"with", nullptr}}, nullptr},
  };
  for (const Case& c : cases) {
    auto result = call(c.key, c.args);
    ASSERT_TRUE(result.has_value()) << c.key << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.key;
  }
  EXPECT_EQ(opened(),
            (std::vector<std::string>{"https://zamrel.example/activate", "http://127.0.0.1:8080/activate?code=1"}));
}

TEST_F(PageCallTest, ApplicationCommandsFromTheFrontEndReachTheDispatcher) {
  auto result = call("exit_app");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, Json(nullptr));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  // A body that fails on its arguments still shows that the call got past the checks.
  auto open = call("open_upload_file", Json::object(), "zamrel://localhost/");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().find("not allowed by ACL"), std::string::npos) << open.error();
  EXPECT_EQ(open.error().find("not found"), std::string::npos) << open.error();
}

}  // namespace
}  // namespace zamrel
