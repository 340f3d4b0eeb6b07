// The saved transfer state: round trips, the text format, crash leftovers and the backup rules.
#include "downloads/state-file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class StateFileTest : public ::testing::Test {
 protected:
  TempDir tmp;
  StateFilePaths paths = state_file_paths(tmp / "data" / "com.zamrel.downloader");
};

TEST_F(StateFileTest, FirstStartReadsAnEmptyObjectAndTheFirstSaveCreatesPrivateFiles) {
  auto empty = read_state_file(paths);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, nlohmann::json::object());

  ASSERT_TRUE(write_state_file(paths, {{"b", 1}, {"a", {1, 2}}}).has_value());
  EXPECT_EQ(read_file(paths.state), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(paths.backup));
  EXPECT_FALSE(std::filesystem::exists(paths.temp));
  EXPECT_EQ(mode_of(paths.state), 0600u);
  EXPECT_EQ(mode_of(paths.state.parent_path()), 0700u);
}

TEST_F(StateFileTest, TextFormatKeepsUnicodeAndPrintsEmptyContainersInline) {
  ASSERT_TRUE(
      write_state_file(
          paths, {{"name", "épisode \"1\""}, {"items", nlohmann::json::array()}, {"uploads", nlohmann::json::object()}})
          .has_value());
  EXPECT_EQ(read_file(paths.state), "{\n  \"items\": [],\n  \"name\": \"épisode \\\"1\\\"\",\n  \"uploads\": {}\n}");
}

TEST_F(StateFileTest, SecondSaveBacksUpTheFirstByteForByte) {
  ASSERT_TRUE(write_state_file(paths, {{"version", 2}, {"items", {1}}}).has_value());
  std::string first = read_file(paths.state);
  ASSERT_TRUE(write_state_file(paths, {{"version", 2}, {"items", {1, 2}}}).has_value());
  EXPECT_EQ(read_file(paths.backup), first);
  EXPECT_EQ(mode_of(paths.backup), 0600u);
  EXPECT_EQ(read_state_file(paths).value()["items"].size(), 2u);
}

TEST_F(StateFileTest, NullAndScalarsRoundTrip) {
  for (const auto& value : {nlohmann::json(nullptr), nlohmann::json(42), nlohmann::json::array({"x"})}) {
    ASSERT_TRUE(write_state_file(paths, value).has_value());
    EXPECT_EQ(read_state_file(paths).value(), value);
  }
  ASSERT_TRUE(write_state_file(paths, nullptr).has_value());
  EXPECT_EQ(read_file(paths.state), "null");
}

// What a crash between the steps of a save leaves behind, and what reading then answers.
TEST_F(StateFileTest, CrashLeftoversFallBackToTheBackup) {
  ASSERT_TRUE(write_state_file(paths, {{"n", 1}}).has_value());
  ASSERT_TRUE(write_state_file(paths, {{"n", 2}}).has_value());  // backup now holds n=1

  struct Case {
    const char* name;
    std::optional<std::string> state;  // nullopt: missing
    int expected_n;
  };
  const Case cases[] = {
      {"state truncated to zero", "", 1},
      {"state cut mid-way", "{\n  \"n\": ", 1},
      {"state missing, temp left", std::nullopt, 1},
      {"state intact, temp left", "{\"n\": 2}", 2},
  };
  std::string backup_before = read_file(paths.backup);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(paths.state);
    if (c.state) write_file(paths.state, *c.state);
    write_file(paths.temp, "{\"n\": 3");  // a half-written temporary file
    auto read = read_state_file(paths);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ((*read)["n"], c.expected_n);
    EXPECT_EQ(read_file(paths.backup), backup_before);  // reading never writes
  }
}

TEST_F(StateFileTest, ParseErrorsNameTheirSource) {
  std::filesystem::create_directories(paths.state.parent_path());
  write_file(paths.state, "not json");
  write_file(paths.backup, "{");
  auto both = read_state_file(paths);
  ASSERT_FALSE(both.has_value());
  EXPECT_TRUE(both.error().starts_with("Primary state invalid: ")) << both.error();
  EXPECT_NE(both.error().find("; backup invalid: "), std::string::npos);
  EXPECT_NE(both.error().find("at line 1 column"), std::string::npos) << both.error();

  std::filesystem::remove(paths.state);
  auto backup_only = read_state_file(paths);
  ASSERT_FALSE(backup_only.has_value());
  EXPECT_FALSE(backup_only.error().starts_with("Primary")) << backup_only.error();

  write_file(paths.state, "[1,");
  std::filesystem::remove(paths.backup);
  auto state_only = read_state_file(paths);
  ASSERT_FALSE(state_only.has_value());
  EXPECT_NE(state_only.error().find("at line 1 column"), std::string::npos) << state_only.error();
}

// A state file that cannot even be read as text hides nothing: the backup answers, and only when
// both fail are both faults reported.
TEST_F(StateFileTest, AnUnreadableStateFileFallsBackToTheBackup) {
  std::filesystem::create_directories(paths.state.parent_path());
  write_file(paths.state, "\"\xff\"");
  write_file(paths.backup, "{\"n\": 1}");
  auto read = read_state_file(paths);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["n"], 1);

  write_file(paths.backup, "\xfe");
  read = read_state_file(paths);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            "Primary state invalid: stream did not contain valid UTF-8; backup invalid: stream did not contain valid "
            "UTF-8");

  std::filesystem::remove(paths.backup);
  read = read_state_file(paths);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "stream did not contain valid UTF-8");
}

// A save torn at any byte, of the file or of its backup: reading answers the newest snapshot that
// is whole, or fails with both faults, and never answers half a snapshot.
TEST_F(StateFileTest, TornFilesAnswerTheNewestWholeSnapshot) {
  const nlohmann::json older = {{"items", {{{"name", "épisode 1"}, {"n", 1}}}}};
  const nlohmann::json newer = {{"items", {{{"name", "épisode 1"}, {"n", 1}}, {{"name", "épisode 2"}, {"n", 2}}}}};
  ASSERT_TRUE(write_state_file(paths, older).has_value());
  ASSERT_TRUE(write_state_file(paths, newer).has_value());
  const std::string newer_text = read_file(paths.state);
  const std::string older_text = read_file(paths.backup);

  std::mt19937 random(20240611);
  std::vector<std::size_t> cuts = {0, newer_text.find("é") + 1};  // empty, and inside a character
  for (int i = 0; i < 6; ++i)
    cuts.push_back(std::uniform_int_distribution<std::size_t>(1, older_text.size() - 1)(random));
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    write_file(paths.state, newer_text.substr(0, cut));
    write_file(paths.backup, older_text);
    auto read = read_state_file(paths);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, older);

    write_file(paths.state, newer_text);
    write_file(paths.backup, older_text.substr(0, cut));
    read = read_state_file(paths);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, newer);

    write_file(paths.state, newer_text.substr(0, cut));
    read = read_state_file(paths);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("Primary state invalid: ")) << read.error();
    EXPECT_NE(read.error().find("; backup invalid: "), std::string::npos) << read.error();
  }
}

// A folder made earlier with looser permissions is made private by the next save; a folder of
// another user is not changed.
TEST_F(StateFileTest, EverySaveKeepsTheFolderPrivate) {
  const auto folder = paths.state.parent_path();
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(write_state_file(paths, {{"n", 1}}).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(write_state_file(paths, {{"n", 2}}).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(write_state_file(paths, {{"n", 3}}).has_value());
  EXPECT_EQ(mode_of(folder), 0755u);
}

TEST_F(StateFileTest, SavingOverADamagedFileKeepsTheOlderBackup) {
  ASSERT_TRUE(write_state_file(paths, {{"n", 1}}).has_value());
  ASSERT_TRUE(write_state_file(paths, {{"n", 2}}).has_value());
  std::string good_backup = read_file(paths.backup);
  write_file(paths.state, "garbage");
  ASSERT_TRUE(write_state_file(paths, {{"n", 3}}).has_value());
  EXPECT_EQ(read_file(paths.backup), good_backup);  // the backup only ever holds a valid file
  EXPECT_EQ(read_state_file(paths).value()["n"], 3);
}

TEST(StateFileCommands, SaveAndGetThroughTheCommandTable) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  AppState state;
  auto missing_arg = run_command("save_download_state", nlohmann::json::object(), state);
  ASSERT_FALSE(missing_arg.has_value());
  EXPECT_EQ(missing_arg.error(),
            "invalid args `state` for command `save_download_state`: command save_download_state missing required key "
            "state");
  nlohmann::json snapshot = {{"version", 2}, {"savedAt", 1}, {"items", nlohmann::json::array()}};
  auto saved = run_command("save_download_state", {{"state", snapshot}}, state);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  auto loaded = run_command("get_download_state", nlohmann::json::object(), state);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, snapshot);
  EXPECT_TRUE(std::filesystem::exists(tmp / "com.zamrel.downloader" / "download-state.json"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zamrel
