// open_path (absolute paths only, file:// URIs, reveal else open the folder, a missing item's
// folder only when it is one) and get_app_data_dir.
#include "shell/shell-commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Changes environment variables for one test and puts them back when it goes out of scope. The
// environment belongs to the whole process, so a changed PATH or HOME would otherwise carry over
// into later tests in the same program.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~Env() {
    // An entry without a value was not set at all before, so it is removed again; setting it to an
    // empty string would leave a different environment.
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // Keeps only the value found at the first change of a name. When a test sets PATH twice, the
  // second call finds the entry and returns, so the test's own first PATH is not restored as the
  // original.
  void remember(const char* name) {
    for (auto& [n, v] : saved_)
      if (n == name) return;
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Joins without percent-encoding, so a case whose path has a space must spell out %20 itself.
std::string uri(const std::filesystem::path& p) { return "file://" + p.string(); }

TEST(OpenPath, Plans) {
  TempDir dir;
  write_file(dir / "movie.mp4", "x");
  write_file(dir / "with space/clip.mov", "x");
  write_file(dir / "plain-file", "x");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "movie.mp4", dir / "link");
  using Kind = OpenPathPlan::Kind;
  struct Case {
    std::string path;
    Kind kind;
    std::string item_uri;
    std::string folder_uri;
  };
  // An existing item, even a folder, is revealed in its parent, and a link under its own name
  // rather than its target's. For a missing item the parent counts only if it is a directory:
  // "plain-file/missing" has a regular file there and gives Nothing. An empty path also gives
  // Nothing, not the error for relative paths.
  const Case cases[] = {
      {(dir / "movie.mp4").string(), Kind::Reveal, uri(dir / "movie.mp4"), uri(dir.path())},
      {(dir / "folder").string(), Kind::Reveal, uri(dir / "folder"), uri(dir.path())},
      {(dir / "link").string(), Kind::Reveal, uri(dir / "link"), uri(dir.path())},
      {(dir / "missing.mp4").string(), Kind::OpenFolder, "", uri(dir.path())},
      {(dir / "folder/missing.mp4").string(), Kind::OpenFolder, "", uri(dir / "folder")},
      {(dir / "gone/missing.mp4").string(), Kind::Nothing, "", ""},
      {(dir / "plain-file/missing").string(), Kind::Nothing, "", ""},
      {(dir / "with space/clip.mov").string(), Kind::Reveal, uri(dir / "with%20space/clip.mov"),
       uri(dir / "with%20space")},
      {"", Kind::Nothing, "", ""},
  };
  for (const auto& c : cases) {
    auto plan = plan_open_path(c.path);
    ASSERT_TRUE(plan.has_value()) << c.path << ": " << plan.error();
    EXPECT_EQ(plan->kind, c.kind) << c.path;
    EXPECT_EQ(plan->item_uri, c.item_uri) << c.path;
    EXPECT_EQ(plan->folder_uri, c.folder_uri) << c.path;
  }
  // The tilde is not expanded, so "~/Downloads" is refused like the other relative paths.
  for (const char* relative : {"movie.mp4", "./folder", "../x", "~/Downloads"}) {
    auto plan = plan_open_path(relative);
    ASSERT_FALSE(plan.has_value()) << relative;
    EXPECT_EQ(plan.error(), "path must be absolute");
  }
}

// Without a file manager on the session bus the folder goes to xdg-open, which is never waited for.
TEST(OpenPath, HandsTheFolderToXdgOpen) {
  TempDir dir;
  auto record = dir / "xdg-open.args";
  // The script writes to a temporary name and then renames it, so the polling loop below cannot
  // read a half-written record.
  write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record.string() + ".tmp\nmv " +
                                       record.string() + ".tmp " + record.string() + "\n");
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  write_file(dir / "docs/report.pdf", "x");
  Env env;
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  // No socket exists at this address, so the item that could be revealed also falls back to its
  // folder.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  AppState state;

  struct Case {
    std::filesystem::path path;
    std::string opened;
  };
  const Case cases[] = {
      {dir / "docs/report.pdf", uri(dir / "docs")},
      {dir / "docs/missing.pdf", uri(dir / "docs")},
  };
  for (const auto& c : cases) {
    // Both cases expect the same folder, so a record left by the first would let the second pass
    // without any launch.
    std::filesystem::remove(record);
    auto result = run_command("open_path", {{"path", c.path.string()}}, state);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->is_null());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(record)) << c.path;
    EXPECT_EQ(read_file(record), c.opened + "\n");
  }

  // Only a tool that cannot be started is a failure.
  env.set("PATH", (dir / "docs").string());
  // PATH now holds only the folder with report.pdf, so the lookup of xdg-open fails and the
  // system's error text comes back.
  auto result = run_command("open_path", {{"path", (dir / "docs/missing.pdf").string()}}, state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
  auto relative = run_command("open_path", {{"path", "docs"}}, state);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "path must be absolute");
}

TEST(GetAppDataDir, XdgDataFolderAndIdentifier) {
  Env env;
  AppState state;
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::string home;
    std::string expected;
  };
  // A relative XDG_DATA_HOME is ignored as if unset. Valid UTF-8 passes unchanged, while the stray
  // byte FF becomes U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"/srv/data", "/home/u", "/srv/data/com.zamrel.downloader"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.zamrel.downloader"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.zamrel.downloader"},
      {"/srv/caf\xc3\xa9", "/home/u", "/srv/caf\xc3\xa9/com.zamrel.downloader"},
      {"/srv/bad\xff", "/home/u", "/srv/bad\xEF\xBF\xBD/com.zamrel.downloader"},
  };
  for (const auto& c : cases) {
    // Without the unset, the first row's "/srv/data" would still be in force for the second.
    if (c.xdg_data_home) env.set("XDG_DATA_HOME", *c.xdg_data_home);
    else env.unset("XDG_DATA_HOME");
    env.set("HOME", c.home);
    auto result = run_command("get_app_data_dir", Json::object(), state);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->get<std::string>(), c.expected);
    // Named, not created.
    EXPECT_FALSE(std::filesystem::exists(c.expected));
  }
}

}  // namespace
}  // namespace zamrel
