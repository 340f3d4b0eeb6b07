// Without a Secret Service the token commands fail with a clear text, and nothing is written
// anywhere in its place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/temp-dir.h"
#include "platform/secret-store.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

TEST(SecretStoreAbsent, EveryCommandFailsAndNoFileIsWritten) {
  testing::TempDir home;
  // A bus address where nothing listens: no session bus, so no Secret Service either.
  const std::string bus = "unix:path=" + (home.path() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DISPLAY"}) unsetenv(variable);

  AppState state;
  struct Case {
    std::string_view command;
    Json args;
  };
  const Case cases[] = {
      {"set_access_token", {{"token", "zmr_secret_value"}}},
      {"get_access_token", Json::object()},
      {"delete_access_token", Json::object()},
  };
  for (const Case& c : cases) {
    auto result = run_command(c.command, c.args, state);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_TRUE(result.error().starts_with("credential store unavailable: cannot reach the Secret Service"))
        << result.error();
    EXPECT_EQ(result.error().find("zmr_secret_value"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
}  // namespace zamrel
