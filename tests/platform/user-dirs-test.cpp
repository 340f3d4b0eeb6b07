// The Downloads folder from the desktop's user-dirs file, and its fallback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/temp-dir.h"
#include "platform/user-dirs.h"

namespace zamrel {
namespace {

TEST(DownloadsDirectory, Table) {
  testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  struct Case {
    std::string_view name;
    std::optional<std::string> file;  // content of ~/.config/user-dirs.dirs, none: no file
    std::filesystem::path expected;
  };
  // With "$HOME/" the expected path has no trailing slash, which matters because path comparison
  // tells "/x/" from "/x". A relative value falls back to Downloads instead of being joined to a
  // folder. XDG_DOWNLOAD_DIRX begins with the right key, so it catches a match on the prefix
  // alone.
  const Case cases[] = {
      {"no file", std::nullopt, home.path() / "Downloads"},
      {"under home",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n",
       home.path() / "T\u00e9l\u00e9chargements"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home.path()},
      {"relative ignored", "XDG_DOWNLOAD_DIR=\"incoming\"\n", home.path() / "Downloads"},
      {"commented", "# XDG_DOWNLOAD_DIR=\"/srv/x\"\n", home.path() / "Downloads"},
      {"other key", "XDG_DOWNLOAD_DIRX=\"/srv/x\"\n", home.path() / "Downloads"},
  };
  for (const Case& c : cases) {
    // The cases share one home, so the folder is cleared before each; otherwise a file from the
    // previous case would answer for a case that has none.
    std::filesystem::remove_all(home.path() / ".config");
    if (c.file) testing::write_file(home.path() / ".config" / "user-dirs.dirs", *c.file);
    unsetenv("XDG_CONFIG_HOME");
    auto dir = downloads_directory();
    ASSERT_TRUE(dir.has_value()) << c.name;
    EXPECT_EQ(*dir, c.expected) << c.name;
  }
}

TEST(DownloadsDirectory, FollowsXdgConfigHome) {
  testing::TempDir home, config;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The file sits directly in the config folder, without a .config level, while $HOME in its value
  // still expands from HOME.
  testing::write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
  EXPECT_EQ(downloads_directory().value(), home.path() / "dl");
  // The environment belongs to the whole process, so the variable is cleared for tests that run
  // later in it.
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zamrel
