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
#include "runtime/json-text.h"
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

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A queue of `count` transfers with what a real one holds: long download links, fractions,
// non-ASCII names, nulls, booleans, large integers.
nlohmann::json queue_of(std::size_t count) {
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back({{"videoId", "v-" + std::to_string(i * 7919)},
                     {"filename", "Épisode " + std::to_string(i) + " — 日本.mp4"},
                     {"downloadUrl", "https://media.invalid/v/" + std::to_string(i) +
                                         "?X-Amz-Signature=" + std::string(480, static_cast<char>('a' + i % 26))},
                     {"progress", static_cast<double>(i % 1000) / 10},
                     {"sizeBytes", std::to_string(104857600 + i)},
                     {"expectedSizeBytes", 104857600 + i * 4096},
                     {"folderId", i % 3 ? nlohmann::json("f-" + std::to_string(i)) : nlohmann::json(nullptr)},
                     {"overwrite", false},
                     {"error", i % 6 == 5 ? "Network error: \"reset\"\n(os error 104)" : ""}});
  }
  return {{"version", 2}, {"savedAt", 1740924309000}, {"items", items}, {"uploads", nlohmann::json::array()}};
}

// A file that is not valid JSON within the bounds (among them ones whose plain reading once crashed
// the app or took minutes) is damaged: the backup answers, and without one the read fails with what
// is wrong and where.
TEST_F(StateFileTest, AFileOutsideTheBoundsOrGrammarIsDamaged) {
  const std::string over_long_string = "\"" + std::string(kMostStateStringBytes + 1, 'x') + "\"";
  const struct {
    const char* name;
    std::string text;  // empty: a sparse file one byte over the size bound
    const char* error;
  } cases[] = {
      {"100,000 levels deep", nested_arrays(100000), "nesting deeper than 128 levels at line 1 column 129"},
      {"one level over the bound", nested_arrays(kMostStateDepth + 1),
       "nesting deeper than 128 levels at line 1 column 129"},
      {"object levels over the bound",
       [] {
         std::string text;
         for (std::size_t i = 0; i <= kMostStateDepth; ++i) text += "{\"k\":";
         return text + "1" + std::string(kMostStateDepth + 1, '}');
       }(),
       "nesting deeper than 128 levels at line 1 column 641"},
      {"1e400", "{\n  \"progress\": 1e400\n}", "number out of the range of a double at line 2 column 15"},
      {"-1e400", "[-1e400]", "number out of the range of a double at line 1 column 2"},
      {"a string over the bound", over_long_string, "string longer than 1048576 bytes at line 1 column 1"},
      {"a key over the bound", "{" + over_long_string + ": 1}", "string longer than 1048576 bytes at line 1 column 2"},
      {"a file over the size bound", "", "file of 536870913 bytes is larger than the limit of 536870912 bytes"},
      {"invalid UTF-8", "{\"name\": \"\xc3\x28\"}", "stream did not contain valid UTF-8"},
      {"truncated", "{\n  \"items\": [\n    1,", "unexpected end of input; expected value at line 3 column 7"},
      {"cut inside a string", "{\"url\": \"https://media.invalid/?X-Amz-Signature=abc",
       "invalid string: missing closing quote at line 1 column 52"},
      {"trailing garbage", "{\"n\": 1} x", "expected end of input at line 1 column 10"},
      {"a leading zero", "[01]", "expected ',' or ']' at line 1 column 3"},
      {"a lone surrogate", "[\"\\udc00\"]", "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 3"},
  };
  const nlohmann::json good = {{"n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(paths.state.parent_path());
    std::filesystem::create_directories(paths.state.parent_path());
    if (c.text.empty()) {
      write_file(paths.state, "");
      std::filesystem::resize_file(paths.state, kMostStateTextBytes + 1);  // sparse: no blocks written
    } else {
      write_file(paths.state, c.text);
    }
    write_file(paths.backup, good.dump());
    auto read = read_state_file(paths);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, good);
    auto text = read_state_file_text(paths);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, good.dump());

    std::filesystem::remove(paths.backup);
    auto value_read = read_state_file(paths);
    auto text_read = read_state_file_text(paths);
    ASSERT_FALSE(value_read.has_value());
    ASSERT_FALSE(text_read.has_value());
    for (const auto& failed : {value_read.error(), text_read.error()}) {
      EXPECT_TRUE(failed.ends_with(c.error)) << failed;
      EXPECT_EQ(failed.find("media.invalid"), std::string::npos) << "the text is never quoted: " << failed;
    }
    // A save over the damaged file keeps it out of the backup.
    ASSERT_TRUE(write_state_file_text(paths, "{}").has_value());
    EXPECT_FALSE(std::filesystem::exists(paths.backup));
  }
}

// Up to the bounds a file reads as it is.
TEST_F(StateFileTest, AFileAtTheBoundsReads) {
  std::filesystem::create_directories(paths.state.parent_path());
  const std::string longest(kMostStateStringBytes, 'x');
  const std::string texts[] = {nested_arrays(kMostStateDepth), "[\"" + longest + "\", 1e-400, 1.7976931348623157e308]",
                               "\xEF\xBB\xBF{\"n\": 1}"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    write_file(paths.state, text);
    auto read = read_state_file(paths);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, nlohmann::json::parse(text));
    auto as_text = read_state_file_text(paths);
    ASSERT_TRUE(as_text.has_value()) << as_text.error();
    EXPECT_EQ(*as_text, text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
  }
}

// What the library itself prints is in the file's form and is written as it is; any other valid text
// is written as the library prints its value, byte for byte what write_state_file writes.
TEST_F(StateFileTest, TextsInTheFilesFormAreWrittenAsTheyAreAndOthersAsTheLibraryPrintsThem) {
  const nlohmann::json printed[] = {
      queue_of(300),
      {{"q\"k", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f end"}, {"a\nb", 1}, {"a\"", 2}, {"a!", 3}, {"a", {}}},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0, -1, 1.5, 100.0, -0.0,
       1e20, 1e-7, 0.1, 5e-324, 1.7976931348623157e308, 123456789.125},
      {{"é", "ü"}, {"日本", "🎬"}, {"z", nlohmann::json::object()}},
      nlohmann::json::parse(nested_arrays(kMostStateDepth)),
      nullptr,
      "just text",
  };
  for (const auto& value : printed) {
    const std::string text = value.dump(2);
    SCOPED_TRACE(text.substr(0, 60));
    auto checked = check_json_text(text, kStateTextBounds);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_TRUE(checked->canonical);
    ASSERT_TRUE(write_state_file_text(paths, text).has_value());
    EXPECT_EQ(read_file(paths.state), text);
  }

  const char* const others[] = {
      "{\n  \"b\": 1,\n  \"a\": 2\n}",  // key order
      "{\n  \"a\": 1,\n  \"a\": 2\n}",  // a key twice: the last one counts
      "{\"a\": 1}",                     // no newlines
      "{\n  \"a\" : 1\n}",              // space before the colon
      "{\n  \"a\":1\n}",                // none after it
      "{\n\t\"a\": 1\n}",               // a tab
      "[\n   1\n]",                     // three spaces
      "[ ]",                            // an empty array with a space
      "{\n  \"a\": 1\n}\n",             // a newline at the end
      " null",                          // a space before
      "\xEF\xBB\xBF{}",                 // a byte order mark
      "\"a\\/b\"",                      // an escaped solidus
      "\"\\u0041\"",                    // an escaped letter
      "\"\\u00e9\"",                    // an escaped é
      "\"\\u001F\"",                    // upper-case hex
      "\"\\u0008\"",                    // \b written long
      "\"\\ud83c\\udfac\"",             // a surrogate pair
      "[\n  1.0e2\n]",                  // 100.0 written otherwise
      "[\n  1E2\n]",
      "[\n  -0\n]",  // reads as 0
      "[\n  1.50\n]",
      "[\n  0.10000000000000001\n]",
      "[\n  18446744073709551616\n]",  // past every integer: a double
      "[\n  -9223372036854775809\n]",
      "[\n  1e-400\n]",                      // reads as 0.0
      "{\n  \"a\\\"\": 1,\n  \"a!\": 2\n}",  // in escaped form in order, not as the keys read
  };
  for (const char* text : others) {
    SCOPED_TRACE(text);
    auto checked = check_json_text(text, kStateTextBounds);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_FALSE(checked->canonical);
    ASSERT_TRUE(write_state_file_text(paths, text).has_value());
    const auto value = nlohmann::json::parse(text);
    EXPECT_EQ(read_file(paths.state), value.dump(2));
    EXPECT_EQ(read_file(paths.state), state_file_text(value));
  }
}

// A queue of ten thousand transfers: the text path writes what the value path writes, backs up the
// same way, and reads back the same text.
TEST_F(StateFileTest, TenThousandTransfersAsTextAreWrittenAsTheValueIs) {
  const nlohmann::json queue = queue_of(10000);
  ASSERT_TRUE(write_state_file(paths, queue).has_value());
  const std::string by_value = read_file(paths.state);
  for (const std::string& text : {queue.dump(), by_value}) {  // the page's compact text, and the file's form
    ASSERT_TRUE(write_state_file_text(paths, text).has_value());
    EXPECT_EQ(read_file(paths.state), by_value);
    EXPECT_EQ(read_file(paths.backup), by_value);
  }
  EXPECT_EQ(read_state_file_text(paths).value(), by_value);
  EXPECT_EQ(read_state_file(paths).value(), queue);
}

// What could not be read back is never written: the state on the disk stays as it was.
TEST_F(StateFileTest, AStateOutsideTheBoundsIsNotWritten) {
  ASSERT_TRUE(write_state_file(paths, {{"n", 1}}).has_value());
  const std::string before = read_file(paths.state);
  auto deep = nlohmann::json::array();
  for (std::size_t i = 1; i <= kMostStateDepth; ++i) deep = nlohmann::json::array({deep});
  const struct {
    const char* name;
    std::expected<void, std::string> written;
    const char* error;
  } cases[] = {
      {"text not JSON", write_state_file_text(paths, "{\"n\": "), "expected value at line 1 column 7"},
      {"text too deep", write_state_file_text(paths, nested_arrays(kMostStateDepth + 1)), "nesting deeper than 128"},
      {"text with 1e400", write_state_file_text(paths, "[1e400]"), "number out of the range of a double"},
      {"value too deep", write_state_file(paths, deep), "nesting deeper than 128 levels"},
      {"value with a long string", write_state_file(paths, {{"s", std::string(kMostStateStringBytes + 1, 'x')}}),
       "string longer than 1048576 bytes"},
      {"value with a string that escapes long",
       write_state_file(paths, {{"s", std::string(kMostStateStringBytes / 6 + 1, '\x01')}}),
       "string longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.written.has_value());
    EXPECT_NE(c.written.error().find(c.error), std::string::npos) << c.written.error();
    EXPECT_EQ(read_file(paths.state), before);
  }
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
  // Handed back as the file's text, which the page reads.
  ASSERT_TRUE(json_text_of(*loaded));
  EXPECT_EQ(Json::parse(*json_text_of(*loaded)), snapshot);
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
  auto stored = [&] {
    return Json::parse(*json_text_of(run_command("get_download_state", Json::object(), state).value()));
  };
  EXPECT_EQ(stored(), (Json{{"n", "newer"}}));
  // A call made after both (numbered when it runs) is written.
  ASSERT_TRUE(run_command("save_download_state", {{"state", {{"n", "latest"}}}}, state).has_value());
  EXPECT_EQ(stored(), (Json{{"n", "latest"}}));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zamrel
