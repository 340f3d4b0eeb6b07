// Upload file handles and the pre-resume file check, against real files, a directory, a FIFO and a
// device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp-dir.h"
#include "runtime/file-identity.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using testing::TempDir;
using testing::write_file;

// Runs one command against the caller's AppState, which is passed by reference: a handle opened by
// one call can be closed by the next. Each test makes its own state, so handle numbers start again
// at 0 and tests do not affect each other's counts.
CommandResult call(AppState& state, std::string_view command, const Json& args) {
  return run_command(command, args, state);
}

// Works out the expected identity from a fresh stat of the path, so the tests compare with what
// the disk says now and not with a fixed string. The check is an EXPECT because a fatal assertion
// cannot be used in a function that returns a value; if stat fails, the test is marked failed and
// the identity comes from a zeroed struct.
std::string identity_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return file_identity(st);
}

TEST(UploadHandles, NumbersCountUpAndAreNeverReused) {
  TempDir dir;
  write_file(dir / "a.bin", "hello");
  AppState state;
  const std::string path = (dir / "a.bin").string();

  // The first entry is the access time, the second the modification time. The nanoseconds are
  // chosen to tell cutting from rounding: 123'987'654 ns is 123.99 ms, which must come out as 123,
  // giving 1700000000123; rounding would end in 124.
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'987'654}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto first = call(state, "open_upload_file", {{"filePath", path}});
  ASSERT_TRUE(first) << first.error();
  // The file's identity and modification time come with the handle, keys in sorted order.
  EXPECT_EQ(first->dump(), R"({"fileId":")" + identity_of(dir / "a.bin") +
                               R"(","fileSize":5,"handleId":"upload_handle_0","mtimeMs":1700000000123})");
  EXPECT_EQ(call(state, "close_upload_file", {{"handleId", "upload_handle_0"}}).value(), Json(true));
  // Closing a handle a second time is an ordinary answer of false, not an error, so value() is
  // usable on both calls.
  EXPECT_EQ(call(state, "close_upload_file", {{"handleId", "upload_handle_0"}}).value(), Json(false));

  // A failed open uses up no number; a closed handle's number is not given out again.
  EXPECT_FALSE(call(state, "open_upload_file", {{"filePath", (dir / "missing").string()}}));
  // Number 1 proves both rules at once: the failed open in between did not advance the counter,
  // and number 0 stayed retired although its handle was closed.
  auto second = call(state, "open_upload_file", {{"filePath", path}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["handleId"], "upload_handle_1");
  // A number that was never given out gets the same false as one already closed.
  EXPECT_EQ(call(state, "close_upload_file", {{"handleId", "upload_handle_7"}}).value(), Json(false));
}

// Opening accepts an empty file; it is validate_file_for_upload that rejects one, with "File is
// empty".
TEST(UploadHandles, AnEmptyFileOpensWithSizeZero) {
  TempDir dir;
  write_file(dir / "empty", "");
  AppState state;
  auto opened = call(state, "open_upload_file", {{"filePath", (dir / "empty").string()}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["fileSize"], 0);
}

TEST(UploadHandles, OpenRefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string missing = (dir / "missing").string();
  const std::string folder = (dir / "folder").string();
  const std::string pipe = (dir / "pipe").string();
  // A FIFO without a writer answers at once instead of holding the command; a device would never end.
  const Case cases[] = {
      {missing, "File not found: " + missing},
      {folder, "Not a regular file: " + folder},
      {pipe, "Not a regular file: " + pipe},
      {"/dev/zero", "Not a regular file: /dev/zero"},
  };
  // One state serves all the cases, so the checks after the loop cover every refusal together:
  // none may use up a number or leave an entry in the handle table.
  AppState state;
  for (const auto& c : cases) {
    auto opened = call(state, "open_upload_file", {{"filePath", c.name}});
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.expected);
  }
  EXPECT_EQ(state.next_upload_handle.load(), 0u);
  EXPECT_TRUE(state.upload_handles.with([](auto& handles) { return handles.empty(); }));
}

// The upload commands that take a path refuse a relative one, or one with "." or "..", before they
// touch any file: it would be read against the working folder.
TEST(UploadPaths, RelativeAndDottedPathsAreRefused) {
  TempDir dir;
  write_file(dir / "a.bin", "hello");
  // The working folder belongs to the whole process, so it is saved here and put back at the end
  // for the tests that run later.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // "a.bin" names a real file from here
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"a.bin", "Invalid file path: the path must be an absolute path"},
      {"", "Invalid file path: the path must be an absolute path"},
      {(dir / "x" / ".." / "a.bin").string(), "Invalid file path: the path must not contain '.' or '..' components"},
      {(dir / "." / "a.bin").string(), "Invalid file path: the path must not contain '.' or '..' components"},
  };
  AppState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = call(state, "open_upload_file", {{"filePath", c.path}});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.reason);
    // The upload takes its path directly, without a handle. Getting the path's reason back, and
    // not a request failure, shows that the path is checked before the URL is contacted.
    auto sent = call(state, "upload_chunk_to_url",
                     {{"filePath", c.path}, {"offset", 0}, {"length", 5}, {"uploadUrl", "http://127.0.0.1:9/b/o"}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.reason);
    // Unlike the other two commands, validation reports a bad path as a successful result with
    // valid set to false. Comparing the whole dump also pins the placeholders: size 0, and null
    // for the time and the identity.
    auto checked = call(state, "validate_file_for_upload", {{"filePath", c.path}});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->dump(), Json({{"currentMtime", nullptr},
                                     {"currentSize", 0},
                                     {"fileId", nullptr},
                                     {"reason", c.reason},
                                     {"valid", false}})
                                   .dump());
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(state.next_upload_handle.load(), 0u);
}

TEST(UploadHandles, AnUnreadableFileCannotBeOpened) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_file(dir / "secret", "x");
  // With no permission bits left, open fails with error 13 for an ordinary user. Root bypasses
  // those bits, hence the skip above.
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
  AppState state;
  const std::string path = (dir / "secret").string();
  auto opened = call(state, "open_upload_file", {{"filePath", path}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Cannot open file: " + path + " \u2014 Permission denied (os error 13)");
  auto checked = call(state, "validate_file_for_upload", {{"filePath", path}});
  // The reason here has its own wording and leaves out the path, while the error from
  // open_upload_file names it.
  EXPECT_EQ((*checked)["reason"], "Cannot open file for reading: Permission denied (os error 13)");
}

// The cases fix the order of the checks. The FIFO has size 0 yet is reported as not regular, so
// the file type is judged before emptiness. An empty file is refused even when the expected size
// is 0, so a matching size does not rescue it.
TEST(UploadValidation, ReportsTheFirstFindingThatApplies) {
  TempDir dir;
  write_file(dir / "data", std::string(100, 'x'));
  write_file(dir / "grown", std::string(120, 'x'));
  write_file(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string missing = (dir / "missing").string();
  struct stat folder_stat {};
  ASSERT_EQ(::stat((dir / "folder").c_str(), &folder_stat), 0);
  // A directory's own size depends on the file system, so it is read at run time; the result must
  // carry it even though the folder is refused.
  const auto folder_size = static_cast<std::uint64_t>(folder_stat.st_size);

  struct Case {
    std::string file;
    Json expected_size;  // null: not given
    bool valid;
    std::uint64_t size;
    std::string reason;  // empty: no reason key
  };
  const Case cases[] = {
      {"data", nullptr, true, 100, ""},
      {"data", 100, true, 100, ""},
      {"missing", nullptr, false, 0, "File not found: " + missing},
      {"empty", nullptr, false, 0, "File is empty"},
      {"empty", 0, false, 0, "File is empty"},
      {"grown", 100, false, 120,
       "File size changed: was 100 bytes, now 120 bytes. File may have been modified while paused."},
      {"pipe", nullptr, false, 0, "Not a regular file: " + (dir / "pipe").string()},
      {"folder", nullptr, false, folder_size, "Not a regular file: " + (dir / "folder").string()},
  };
  AppState state;
  for (const auto& c : cases) {
    // The expectedSize key is present in every case; a JSON null stands for no expectation, which
    // skips the size comparison, as the first "data" case shows.
    Json args = {{"filePath", (dir / c.file).string()}, {"expectedSize", c.expected_size}};
    auto result = call(state, "validate_file_for_upload", args);
    ASSERT_TRUE(result) << c.file;
    EXPECT_EQ((*result)["valid"], c.valid) << c.file;
    EXPECT_EQ((*result)["currentSize"], c.size) << c.file;
    // The identity of what the path names now; null only when its metadata cannot be read.
    if (c.file == "missing") {
      EXPECT_TRUE((*result)["fileId"].is_null());
    } else {
      EXPECT_EQ((*result)["fileId"], identity_of(dir / c.file)) << c.file;
    }
    if (c.reason.empty()) {
      EXPECT_FALSE(result->contains("reason")) << c.file;
    } else {
      EXPECT_EQ((*result)["reason"], c.reason) << c.file;
    }
    // A refused file still reports its modification time, as long as its metadata could be read.
    EXPECT_EQ((*result)["currentMtime"].is_null(), c.file == "missing") << c.file;
  }

  auto device = call(state, "validate_file_for_upload", {{"filePath", "/dev/zero"}});
  EXPECT_EQ((*device)["valid"], false);
  EXPECT_EQ((*device)["reason"], "Not a regular file: /dev/zero");
}

TEST(UploadValidation, KeysAreSortedAndTheTimeIsInWholeMilliseconds) {
  TempDir dir;
  write_file(dir / "data", "abc");
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'987'654}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "data").c_str(), times, 0), 0);
  AppState state;
  auto result = call(state, "validate_file_for_upload", {{"filePath", (dir / "data").string()}});
  ASSERT_TRUE(result);
  // The exact text also shows that a valid file has no reason key at all, not a null one. The time
  // is cut to 123 ms, just as open_upload_file does for mtimeMs.
  EXPECT_EQ(result->dump(), R"({"currentMtime":1700000000123,"currentSize":3,"fileId":")" + identity_of(dir / "data") +
                                R"(","valid":true})");
}

TEST(UploadValidation, ATimeBeforeTheEpochIsNull) {
  TempDir dir;
  write_file(dir / "old", "abc");
  // Minus 86'400 seconds is one day before 1970.
  const timespec times[2] = {{0, 0}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old").c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "old").c_str(), &st), 0);
  // Setting the time can succeed while the file system stores something else, so the stored value
  // is read back before the test relies on it.
  if (st.st_mtim.tv_sec >= 0) GTEST_SKIP() << "this file system keeps no times before 1970";
  AppState state;
  auto result = call(state, "validate_file_for_upload", {{"filePath", (dir / "old").string()}});
  EXPECT_TRUE((*result)["currentMtime"].is_null());
  // A time that cannot be given does not count against the file: it is null, and the file stays
  // valid.
  EXPECT_EQ((*result)["valid"], true);
}

}  // namespace
}  // namespace zamrel
