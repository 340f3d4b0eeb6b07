// The access-token commands against a real Secret Service (gnome-keyring on a private session
// bus, started by the test's session script): store, read, replace, delete, and a fresh
// connection standing in for a restart of the application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/temp-dir.h"
#include "platform/secret-store.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

CommandResult run(std::string_view name, Json args = Json::object()) {
  static AppState state;
  return run_command(name, args, state);
}

// No file below `dir` holds `needle` in the clear.
bool appears_in_some_file(const std::filesystem::path& dir, const std::string& needle) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error)) continue;
    if (testing::read_file(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(TokenCommands, StoreReadReplaceDelete) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under tests/platform/session.sh --keyring";
  const std::string token = "zmr_live_\u00e9t\u00e9_0123456789abcdef";

  ASSERT_EQ(run("delete_access_token").value_or("failed"), Json(false));
  EXPECT_EQ(run("get_access_token").value_or("failed"), Json(nullptr));

  ASSERT_EQ(run("set_access_token", {{"token", "first"}}).value_or("failed"), Json(nullptr));
  ASSERT_EQ(run("set_access_token", {{"token", token}}).value_or("failed"), Json(nullptr));
  EXPECT_EQ(run("get_access_token").value_or("failed"), Json(token));

  // A new connection to the service, as the next start of the application makes.
  disconnect_secret_service();
  EXPECT_EQ(run("get_access_token").value_or("failed"), Json(token));

  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(appears_in_some_file(home, token)) << "the token was written in the clear";

  EXPECT_EQ(run("delete_access_token").value_or("failed"), Json(true));
  EXPECT_EQ(run("get_access_token").value_or("failed"), Json(nullptr));
  EXPECT_EQ(run("delete_access_token").value_or("failed"), Json(false));
}

TEST(TokenCommands, ArgumentsAreCheckedFirst) {
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(),
       "invalid args `token` for command `set_access_token`: "
       "command set_access_token missing required key token"},
      {{{"token", 12}},
       "invalid args `token` for command `set_access_token`: invalid type: integer `12`, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    auto result = run("set_access_token", c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace zamrel
