// The saved transfer state: round trips, the text format, crash leftovers, the backup rules, and
// saves that come in while one is written.
#include "downloads/state-file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <limits>
#include <random>
#include <thread>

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

// The file holds what the JSON writer writes with a two-space indent, whatever the value holds:
// escapes, text that is not UTF-8, numbers of every kind, empty and long containers.
TEST_F(StateFileTest, TextIsTheJsonWritersPrettyText) {
  nlohmann::json long_queue = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i)  // long enough to be formed by several threads
    long_queue.push_back({{"videoId", "v-" + std::to_string(i)}, {"progress", i / 7.0}, {"tags", {i, "é"}}});
  const struct {
    const char* name;
    nlohmann::json value;
  } cases[] = {
      {"escapes", {{"q\"k", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f end"}, {"plain", "https://x.invalid/a?b=c&d=%2F"}}},
      {"not UTF-8", {{"bad", std::string("ab\xff\xfe") + "c\xe2\x82"}, {std::string("k\xc3"), 1}}},
      {"unicode", {{"name", "épisode — 日本 🎬"}, {"Ü", "ü"}}},
      {"numbers",
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0, -1, 1.5, 100.0, -0.0,
        1e20, 1e-7, 0.1, std::numeric_limits<double>::infinity()}},
      {"nesting",
       {{"a", nlohmann::json::array({nlohmann::json::object(), nlohmann::json::array(), {{"b", {{"c", nullptr}}}}})},
        {"t", true},
        {"f", false}}},
      {"long array", {{"items", long_queue}, {"uploads", nlohmann::json::array()}, {"version", 2}}},
      {"scalar", "just text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(state_file_text(c.value), expected);
    ASSERT_TRUE(write_state_file(paths, c.value).has_value());
    EXPECT_EQ(read_file(paths.state), expected);
  }
}

// A file left shorter or longer than the new text by an earlier save is cut to the new text.
TEST_F(StateFileTest, EverySaveLeavesExactlyItsTextWhateverCameBefore) {
  const std::vector<nlohmann::json> states = {
      {{"n", std::string(5000, 'x')}}, {{"n", 1}}, {{"n", std::string(300, 'y')}}, {{"n", 2}}, nullptr,
      {{"n", std::string(9000, 'z')}}};
  std::string previous;
  for (const auto& state : states) {
    ASSERT_TRUE(write_state_file(paths, state).has_value());
    EXPECT_EQ(read_file(paths.state), state_file_text(state));
    if (!previous.empty()) {
      EXPECT_EQ(read_file(paths.backup), previous);
      EXPECT_EQ(mode_of(paths.backup), 0600u);
    }
    EXPECT_EQ(mode_of(paths.state), 0600u);
    previous = read_file(paths.state);
  }
}

// What a save cut short can leave: the state file with a second name (as the backup, or as the
// temporary file). The next save never writes through such a name into the state file's data.
TEST_F(StateFileTest, AStateFileWithASecondNameIsNeverWrittenThroughIt) {
  for (const auto* second_name : {&paths.backup, &paths.temp}) {
    SCOPED_TRACE(second_name->filename().string());
    std::filesystem::remove(paths.backup);
    std::filesystem::remove(paths.temp);
    ASSERT_TRUE(write_state_file(paths, {{"n", 1}, {"pad", std::string(4000, 'p')}}).has_value());
    const std::string older = read_file(paths.state);
    std::filesystem::remove(*second_name);
    ASSERT_EQ(::link(paths.state.c_str(), second_name->c_str()), 0);

    ASSERT_TRUE(write_state_file(paths, {{"n", 2}}).has_value());
    EXPECT_EQ(read_file(paths.state), state_file_text({{"n", 2}}));
    EXPECT_EQ(read_file(paths.backup), older);
    ASSERT_TRUE(write_state_file(paths, {{"n", 3}}).has_value());
    EXPECT_EQ(read_file(paths.backup), state_file_text({{"n", 2}}));
    EXPECT_EQ(read_state_file(paths).value()["n"], 3);
  }
}

// A valid file that another program put in place of ours is backed up like ours; one that it
// damaged in place is not, whatever this process knew of the file before.
TEST_F(StateFileTest, TheBackupRuleLooksAtTheFileAsItIsNow) {
  ASSERT_TRUE(write_state_file(paths, {{"n", 1}}).has_value());
  ASSERT_TRUE(write_state_file(paths, {{"n", 2}}).has_value());
  write_file(paths.temp, "{\"n\": 20}");
  std::filesystem::rename(paths.temp, paths.state);  // replaced whole by someone else
  ASSERT_TRUE(write_state_file(paths, {{"n", 3}}).has_value());
  EXPECT_EQ(read_file(paths.backup), "{\"n\": 20}");

  ASSERT_TRUE(read_state_file(paths).has_value());  // read whole and found valid here
  write_file(paths.state, "{\"n\": 3");             // then cut short where it lies
  ASSERT_TRUE(write_state_file(paths, {{"n", 4}}).has_value());
  EXPECT_EQ(read_file(paths.backup), "{\"n\": 20}");
  EXPECT_EQ(read_state_file(paths).value()["n"], 4);
}

// Saves with real threads and a real file: while one is written the others wait; of those only the
// newest is written, and the older ones are done when it is; one that comes after a newer one was
// written is done at once and never written.
TEST_F(StateFileTest, OfTheSavesThatWaitOnlyTheNewestIsWritten) {
  StateSaves saves;
  std::mutex mutex;
  std::vector<int> written;
  std::latch first_writing(1);
  std::promise<void> let_first_finish;
  auto release = let_first_finish.get_future().share();
  std::future<std::expected<void, std::string>> first, second, third, older_than_third;
  // Lets the first save finish however the test ends (before the saves are waited for), so that no
  // save is left waiting.
  struct ReleaseOnExit {
    std::promise<void>& promise;
    bool released = false;
    void release() {
      if (!std::exchange(released, true)) promise.set_value();
    }
    ~ReleaseOnExit() { release(); }
  } release_on_exit{let_first_finish};
  auto save = [&](std::uint64_t order, int n) {
    return saves.save(order, [&, order, n]() -> std::expected<void, std::string> {
      if (order == 10) {
        first_writing.count_down();
        release.wait();
      }
      auto done = write_state_file(paths, {{"n", n}});
      std::lock_guard lock(mutex);
      written.push_back(n);
      if (n == 3) return std::unexpected(std::string("No space left on device (os error 28)"));
      return done;
    });
  };

  first = std::async(std::launch::async, save, 10, 1);
  first_writing.wait();
  // Which of these comes in first does not matter: the newest is written, the others wait for it.
  second = std::async(std::launch::async, save, 20, 2);
  third = std::async(std::launch::async, save, 30, 3);
  older_than_third = std::async(std::launch::async, save, 25, 25);
  while (saves.newest() != 30) std::this_thread::yield();
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release_on_exit.release();
  EXPECT_TRUE(first.get().has_value());
  for (auto* waited : {&second, &third, &older_than_third}) {
    auto answer = waited->get();
    ASSERT_FALSE(answer.has_value());  // the newest state was not written, and neither was theirs
    EXPECT_EQ(answer.error(), "No space left on device (os error 28)");
  }
  EXPECT_TRUE(save(40, 4).has_value());
  EXPECT_TRUE(save(35, 35).has_value());  // older than what was written: done, not written
  EXPECT_EQ(written, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(read_state_file(paths).value()["n"], 4);
}

// A write that ends in an exception is the failure of the saves that wait on it, and the next save
// goes on.
TEST_F(StateFileTest, AFailedSaveDoesNotHoldUpTheNextOne) {
  StateSaves saves;
  auto failed = saves.save(1, []() -> std::expected<void, std::string> { return std::unexpected("disk full"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_THROW(saves.save(2, []() -> std::expected<void, std::string> { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto late = saves.save(1, [] { return std::expected<void, std::string>(); });  // answered by the one above
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "the state could not be written");
  EXPECT_TRUE(saves.save(3, [&] { return write_state_file(paths, {{"n", 3}}); }).has_value());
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

// Calls carry the order in which they were made: a snapshot made before one that has already been
// saved is done without being written, so the newer state stays.
TEST(StateFileCommands, AnOlderSnapshotThatComesLateDoesNotReplaceANewerOne) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  AppState state;
  const std::uint64_t older = next_call_order();
  const std::uint64_t newer = next_call_order();
  auto saved = run_command("save_download_state", {{"state", {{"n", "newer"}}}}, state, {}, {.order = newer});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto late = run_command("save_download_state", {{"state", {{"n", "older"}}}}, state, {}, {.order = older});
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_TRUE(late->is_null());
  EXPECT_EQ(run_command("get_download_state", nlohmann::json::object(), state).value(), (Json{{"n", "newer"}}));
  // A call made after both (numbered when it runs) is written.
  ASSERT_TRUE(run_command("save_download_state", {{"state", {{"n", "latest"}}}}, state).has_value());
  EXPECT_EQ(run_command("get_download_state", nlohmann::json::object(), state).value(), (Json{{"n", "latest"}}));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zamrel
