// Local file queries: durable sizes of unfinished downloads, the recursive listing, verification
// against the storage's size, and deletion of a download's files.
#include "downloads/file-queries.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "downloads/chunk-manifest.h"
#include "downloads/commands.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "runtime/file-identity.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Uses stat rather than lstat, so a symlink yields the identity of the file it points at. A failed
// stat is recorded as a test failure, but the function still returns, with an identity made from
// the zeroed struct.
std::string identity_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return file_identity(st);
}

// Writing the empty content first drops whatever the file held, so the later resize adds nothing
// but a hole that reads as zeros. That keeps even a file of nearly 1 TiB cheap, as long as the
// file system supports sparse files.
void make_sparse(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// Walks one path through its states in order: nothing on disk, a partial file, a partial with a
// manifest, then the target itself. Each step relies on the files left by the one before.
TEST(GetFileInfo, TargetPartialAndManifestRules) {
  TempDir tmp;
  const auto target = tmp / "Show" / "ep 1.mov";
  const std::string video = "v_9/x";
  const auto partial = partial_download_path(target, video);
  fs::create_directories(target.parent_path());

  // With neither the target nor a video id there is nothing to fall back on, so the answer is an
  // error that names the requested path.
  auto missing = file_info(target.string(), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Cannot read file: " + target.string());

  // A single-stream partial: its length is what has been written.
  write_file(partial, std::string(1234, 'x'));
  auto single = file_info(target.string(), video).value();
  // The whole object is compared, so an added or missing key fails too. The name shown is the
  // target's, while the identity and size come from the partial file.
  EXPECT_EQ(single, (nlohmann::json{{"fileId", identity_of(partial)},
                                    {"isFile", true},
                                    {"name", "ep 1.mov"},
                                    {"partial", true},
                                    {"size", 1234}}));

  // A preallocated parallel partial counts only what its manifest vouches for.
  make_sparse(partial, 100000000);
  // The manifest's path is derived from the partial's path, not the target's, so it depends on the
  // video id as well.
  const auto manifest_path = download_manifest_path(partial);
  struct Case {
    const char* name;
    std::string manifest;
    std::uint64_t size;
  };
  // An object of 100000000 bytes in chunks of 33554432 has three chunks, the last one 100000000 -
  // 67108864 = 32891136 bytes long. Chunks 0 and 2 therefore give 33554432 + 32891136 = 66445568.
  // A repeated index counts once and index 9 is past the end. An empty list is still a valid
  // manifest and gives 0, whereas a manifest that is unreadable, has a zero total or names another
  // video is ignored, leaving the file's length.
  const Case cases[] = {
      {"chunks 0 and 2",
       R"({"version":1,"video_id":"v_9/x","total_bytes":100000000,"chunk_bytes":33554432,"completed":[0,2]})",
       66445568},
      {"index repeated and out of range",
       R"({"version":1,"video_id":"v_9/x","total_bytes":100000000,"chunk_bytes":33554432,"completed":[2,2,0,9]})",
       66445568},
      {"no chunks", R"({"version":1,"video_id":"v_9/x","total_bytes":100000000,"chunk_bytes":33554432,"completed":[]})",
       0},
      {"another video",
       R"({"version":1,"video_id":"other","total_bytes":100000000,"chunk_bytes":33554432,"completed":[0]})", 100000000},
      {"total zero", R"({"version":1,"video_id":"v_9/x","total_bytes":0,"chunk_bytes":33554432,"completed":[0]})",
       100000000},
      {"not json", "{", 100000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The partial file stays the same across the cases, so any difference in size comes from the
    // manifest alone.
    write_file(manifest_path, c.manifest);
    EXPECT_EQ(file_info(target.string(), video).value()["size"], c.size);
  }

  // The target itself wins over a partial file.
  write_file(target, "done");
  // The partial and the last case's manifest are still on disk here, so this answer shows that
  // they are not consulted once the target exists.
  EXPECT_EQ(
      file_info(target.string(), video).value(),
      (nlohmann::json{
          {"fileId", identity_of(target)}, {"isFile", true}, {"name", "ep 1.mov"}, {"partial", false}, {"size", 4}}));
  // The root path has no last component to use as a name, so a placeholder is answered instead.
  EXPECT_EQ(file_info("/", std::nullopt).value()["name"], "unknown");
}

// A manifest is read only as far as the longest one the engine writes for an object as long as the
// partial file: that one still counts, anything longer is no manifest and the partial's length is
// the answer, however valid its start looks.
TEST(GetFileInfo, AManifestLongerThanTheObjectAllowsIsNoManifest) {
  TempDir tmp;
  const auto target = tmp / "take.mov";
  const std::string video = "v-" + std::string(60, 'x');
  const auto partial = partial_download_path(target, video);
  const auto manifest_path = download_manifest_path(partial);

  // The longest: an object of 1 TiB less a byte, 32768 chunks (up to index 32767), all listed, and a
  // validator of the longest length that escapes to twice its size.
  const std::uint64_t total = 32768 * kChunkBytes - 1;
  // The limit on the manifest's length follows from the partial's length, so the partial has to be
  // as long as the object: 32768 * 33554432 - 1 = 2^40 - 1 bytes.
  make_sparse(partial, total);
  ParallelManifest longest{.video_id = video, .total_bytes = total};
  // The chunk count rounds up, so the last chunk, one byte short, still has its own index and the
  // list runs from 0 to 32767.
  for (std::uint64_t i = 0; i < chunk_count(total, kChunkBytes); ++i) longest.completed.push_back(i);
  // JSON writes each backslash and each quote as two characters, so the two quotes and the
  // backslashes between them all double in the serialized manifest.
  longest.validator = "\"" + std::string(kMostValidatorBytes - 2, '\\') + "\"";
  write_file(manifest_path, serialize_parallel_manifest(longest));
  EXPECT_EQ(file_info(target.string(), video).value()["size"], total);

  // Shrinking the partial to three chunks also shrinks the length allowed for its manifest, which
  // the cases below then exceed.
  make_sparse(partial, 100000000);
  // The JSON is left open inside the completed list, so that each case can close it at once or add
  // more indexes first. The doubled brace is how fmt writes a literal one.
  const std::string start = fmt::format(
      R"({{"version":1,"video_id":"{}","total_bytes":100000000,"chunk_bytes":33554432,"completed":[0,2)", video);
  struct Case {
    const char* name;
    std::string manifest;
    std::uint64_t size;
  };
  std::string repeated = start;
  // Each round adds two bytes, about 400,000 in all. Repeats of chunk 0 would not change the sum
  // if they were parsed, so an answer of 100000000 can only come from refusing the manifest for
  // its length.
  for (int i = 0; i < 200'000; ++i) repeated += ",0";
  // Trailing blanks are legal in JSON, so the second manifest would parse to the same 66445568 as
  // the first. It is turned away for its 65536 extra bytes, not for its syntax.
  const Case cases[] = {
      {"chunks 0 and 2", start + "]}", 66445568},
      {"followed by 64 KiB of blanks", start + "]}" + std::string(64 * 1024, ' '), 100000000},
      {"chunk 0 listed 200,000 times more", repeated + "]}", 100000000},
  };
  AppState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(manifest_path, c.manifest);
    EXPECT_EQ(file_info(target.string(), video).value()["size"], c.size);
    const nlohmann::json files = nlohmann::json::array({{{"path", target.string()}, {"videoId", video}}});
    // The batch command is asked about the same files, so the length limit has to hold on that
    // path as well as in the direct call.
    auto answers = run_command("get_files_info", {{"files", files}}, state);
    ASSERT_TRUE(answers) << answers.error();
    EXPECT_EQ((*answers)[0]["size"], c.size);
  }
}

// The identity is that of the file the path names (through a link), as the device and inode in
// decimal; `isFile` is true for a regular file only. A file put in the old one's place under the
// same name, with the same size and times, answers another identity.
TEST(GetFileInfo, CarriesTheFileIdentityAndWhetherItIsARegularFile) {
  TempDir tmp;
  write_file(tmp / "clip.mov", "12345");
  fs::create_symlink(tmp / "clip.mov", tmp / "link.mov");
  fs::create_directory(tmp / "folder");
  // Opening a pipe for reading blocks until a writer appears, and this one has none. A query that
  // opened the file instead of asking for its status would hang here.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "clip.mov").c_str(), &st), 0);
  // Built by hand from the stat fields rather than with identity_of, so the text format itself is
  // checked and not just compared with its own output.
  const std::string identity = fmt::format("{}:{}", st.st_dev, st.st_ino);

  struct Case {
    std::string name;
    std::string file_id;
    bool is_file;
  };
  const Case cases[] = {
      {"clip.mov", identity, true},
      {"link.mov", identity, true},
      {"folder", identity_of(tmp / "folder"), false},
      {"pipe", identity_of(tmp / "pipe"), false},
  };
  AppState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = run_command("get_file_info", {{"path", (tmp / c.name).string()}}, state);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["fileId"], c.file_id);
    EXPECT_EQ((*info)["isFile"], c.is_file);
    EXPECT_EQ((*info)["partial"], false);
    // For these two only their presence is checked, because the size reported for a folder or a
    // pipe depends on the file system.
    EXPECT_TRUE(info->contains("name") && info->contains("size"));
  }

  // The replacement is created while the old file still exists, so the two cannot share an inode.
  // If the old file were deleted first, the file system could hand its inode number to the new one
  // and the identities might match.
  write_file(tmp / "clip.new", "12345");
  // The order is fixed by utimensat: access time first, then modification time. Copying both
  // leaves the identity as the thing that tells the files apart.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "clip.new").c_str(), times, 0), 0);
  fs::rename(tmp / "clip.new", tmp / "clip.mov");
  auto replaced = run_command("get_file_info", {{"path", (tmp / "clip.mov").string()}}, state);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["size"], 5);
  EXPECT_NE((*replaced)["fileId"], identity);
}

// One call for many files: each answer is get_file_info's own, in the order asked, and a file that
// cannot be answered is null without failing the others.
TEST(GetFilesInfo, AnswersEachFileAsGetFileInfoDoes) {
  TempDir tmp;
  write_file(tmp / "clip.mov", "12345");
  const auto target = tmp / "take.mov";
  write_file(partial_download_path(target, "v7"), "123");
  AppState state;
  // The first two entries can be answered. The other six fail in different ways: a partial that
  // cannot be found without its video id, a missing file, a relative path, a path of the wrong
  // type, a video id of the wrong type beside a good path, and an entry that is no object.
  const nlohmann::json files = nlohmann::json::array({
      {{"path", (tmp / "clip.mov").string()}},
      {{"path", target.string()}, {"videoId", "v7"}},
      {{"path", target.string()}},
      {{"path", (tmp / "missing.mov").string()}},
      {{"path", "clip.mov"}},
      {{"path", 5}},
      {{"path", (tmp / "clip.mov").string()}, {"videoId", 7}},
      "not an entry",
  });
  auto answers = run_command("get_files_info", {{"files", files}}, state);
  ASSERT_TRUE(answers) << answers.error();
  // Checked before any indexing, since the answers are matched to the entries by position.
  ASSERT_EQ(answers->size(), files.size());
  // An entry has the same shape as the arguments of get_file_info, so it can be passed on
  // unchanged to get the answer to compare with.
  EXPECT_EQ((*answers)[0], run_command("get_file_info", files[0], state).value());
  EXPECT_EQ((*answers)[1], run_command("get_file_info", files[1], state).value());
  EXPECT_EQ((*answers)[1]["partial"], true);
  EXPECT_EQ((*answers)[1]["size"], 3);
  for (std::size_t i = 2; i < files.size(); ++i) EXPECT_TRUE((*answers)[i].is_null()) << i;

  auto empty = run_command("get_files_info", {{"files", nlohmann::json::array()}}, state);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, nlohmann::json::array());
  // A bad entry costs only its own answer, but an argument that is not a list fails the whole
  // call.
  auto not_a_list = run_command("get_files_info", {{"files", "x"}}, state);
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error(),
            "invalid args `files` for command `get_files_info`: invalid type: string \"x\", expected a sequence");
  // The parentheses matter: they select the constructor that repeats one value, giving an array
  // with one entry more than the limit. Braces would build a list of the two arguments instead.
  const nlohmann::json too_many(kMostFilesPerInfoCall + 1, {{"path", (tmp / "clip.mov").string()}});
  auto refused = run_command("get_files_info", {{"files", too_many}}, state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Too many files in one call: {} (at most {})", kMostFilesPerInfoCall + 1,
                                         kMostFilesPerInfoCall));
}

// Hidden files and the engine's own partial files are listed like the rest. Symlinks, to files or
// folders, and the pipe are left out.
TEST(ReadDirRecursive, ListsRegularFilesOnly) {
  TempDir tmp;
  const auto root = tmp / "upload";
  write_file(root / "a.mov", "aaa");
  write_file(root / "sub" / "b.mov", "bb");
  write_file(root / ".DS_Store", "");
  write_file(root / ".ep.mov.v1.zamrel-part", "p");
  fs::create_symlink(root / "a.mov", root / "link.mov");
  fs::create_directory_symlink(root, root / "sub" / "loop");  // a link back up must not be walked
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  auto list = list_files_recursive(root.string()).value();
  // Indexed by relative path so that the checks do not depend on the order in which the folder is
  // read.
  std::map<std::string, nlohmann::json> by_relative;
  for (const auto& entry : list) by_relative[entry["relativePath"]] = entry;
  // Seven names besides the folder sub were created under the root; the two links and the pipe
  // drop out, which leaves four.
  ASSERT_EQ(by_relative.size(), 4u) << list.dump(1);
  EXPECT_EQ(by_relative["a.mov"], (nlohmann::json{{"name", "a.mov"},
                                                  {"parentPath", ""},
                                                  {"path", (root / "a.mov").string()},
                                                  {"relativePath", "a.mov"},
                                                  {"size", 3},
                                                  {"fileId", identity_of(root / "a.mov")}}));
  EXPECT_EQ(by_relative["sub/b.mov"]["parentPath"], "sub");
  EXPECT_EQ(by_relative["sub/b.mov"]["size"], 2);
  EXPECT_TRUE(by_relative.contains(".DS_Store"));
  EXPECT_TRUE(by_relative.contains(".ep.mov.v1.zamrel-part"));

  // When the path given is itself a file, it is the single entry, and its path relative to itself
  // is empty.
  auto single = list_files_recursive((root / "a.mov").string()).value();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0]["relativePath"], "");
  EXPECT_EQ(single[0]["parentPath"], "");
  EXPECT_EQ(single[0]["fileId"], identity_of(root / "a.mov"));
  EXPECT_EQ(by_relative["sub/b.mov"]["fileId"], identity_of(root / "sub" / "b.mov"));
  // A missing folder counts as an empty listing, not as an error.
  EXPECT_TRUE(list_files_recursive((tmp / "missing").string()).value().empty());
}

TEST(ReadDirRecursive, EntriesAndDepthAreBounded) {
  TempDir tmp;
  const auto root = tmp / "upload";
  write_file(root / "a.mov", "a");
  write_file(root / "one" / "two" / "b.mov", "b");  // entries: a.mov, one, two, b.mov; depth 2
  struct Case {
    ListingLimits limits;
    std::string error;  // empty: both files listed
  };
  // The limits are entries first, then depth, and both are inclusive: four entries at depth two
  // pass with exactly {4, 2}. Lowering either by one turns the listing into an error rather than a
  // shortened list.
  for (const Case& c : std::vector<Case>{
           {{4, 2}, ""},
           {{3, 2}, "Folder has too many entries to list: more than 3"},
           {{4, 1}, "Folder is nested too deeply to list: more than 1 levels"},
       }) {
    auto list = list_files_recursive(root.string(), c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(list.has_value()) << list.error();
      // Folders use up the entry limit but are not listed themselves, so four entries yield two
      // files.
      EXPECT_EQ(list->size(), 2u);
    } else {
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error(), c.error);
    }
  }
}

TEST(ReadDirRecursive, StaysOnTheFileSystemOfTheListedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir tmp;
  const auto root = tmp / "upload";
  write_file(root / "a.mov", "a");
  fs::create_directories(root / "mounted");
  // Root alone may not be enough, for example in a container without the mount capability, so a
  // refused mount skips the test.
  if (::mount("tmpfs", (root / "mounted").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mount not permitted";
  write_file(root / "mounted" / "other.mov", "o");
  // Both listings are taken before the unmount and checked after it, because a failed ASSERT
  // returns at once and would leave the file system mounted inside the temporary folder.
  auto list = list_files_recursive(root.string());
  auto inside = list_files_recursive((root / "mounted").string());  // listed itself, it is walked
  ::umount((root / "mounted").c_str());
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u) << list->dump();
  EXPECT_EQ((*list)[0]["relativePath"], "a.mov");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->size(), 1u);
}

// Listing the whole disk used to walk every mounted file system (/proc included) into hundreds of
// megabytes of answer; now it ends within the entry bound, or lists the root file system alone.
TEST(ReadDirRecursive, TheRootFolderStaysWithinTheBounds) {
  AppState state;
  auto listed = run_command("read_dir_recursive", {{"path", "/"}}, state);
  // Either outcome is accepted, since the number of files on the disk depends on the machine. An
  // error has to be the one about the entry limit.
  if (!listed) {
    EXPECT_EQ(listed.error(), fmt::format("Folder has too many entries to list: more than {}", kListingMaxEntries));
    return;
  }
  EXPECT_LE(listed->size(), kListingMaxEntries);
  for (const auto& entry : *listed) ASSERT_FALSE(entry["path"].get<std::string>().starts_with("/proc/"));
}

// The read-only file commands take only absolute paths without "." or ".." components, as the
// download commands do; a relative path would be read against the working folder.
TEST(FileCommands, RefuseRelativeAndDottedPaths) {
  TempDir tmp;
  write_file(tmp / "a.mov", "aaa");
  fs::create_directories(tmp / "-h");
  // The working folder belongs to the whole process, so it is saved here and restored at the end
  // for the tests that follow.
  const auto cwd = fs::current_path();
  fs::current_path(tmp.path());  // each relative path below names something that exists from here
  struct Case {
    std::string path;
    const char* problem;
  };
  // Joining paths does not normalize them, so the dots survive into the argument. The NUL case
  // needs the explicit length 2, or the literal would end before its first character; a system
  // call would read that path as the existing a.mov.
  const Case paths[] = {
      {"a.mov", "must be an absolute path"},
      {"-h", "must be an absolute path"},
      {"", "must be an absolute path"},
      {(tmp / "x" / ".." / "a.mov").string(), "must not contain '.' or '..' components"},
      {(tmp / "." / "a.mov").string(), "must not contain '.' or '..' components"},
      {(tmp / "a.mov").string() + std::string("\0x", 2), "must not contain a NUL character"},
  };
  struct Command {
    const char* name;
    const char* key;
    const char* kind;
  };
  // The argument's name and the error's prefix differ between commands, while the problem text
  // after the prefix is shared.
  const Command commands[] = {
      {"get_file_info", "path", "Invalid file path: the path "},
      {"verify_download_file", "localPath", "Invalid file path: the path "},
      {"check_disk_space", "path", "Invalid file path: the path "},
      {"read_dir_recursive", "path", "Invalid folder path: the folder "},
  };
  AppState state;
  for (const auto& command : commands) {
    for (const auto& c : paths) {
      SCOPED_TRACE(std::string(command.name) + " " + c.path);
      auto answer = run_command(command.name, {{command.key, c.path}}, state);
      ASSERT_FALSE(answer.has_value()) << answer->dump();
      EXPECT_EQ(answer.error(), std::string(command.kind) + c.problem);
    }
    // The same command takes the absolute path of the same file, so the refusals above are due to
    // the form of the path and not to some other argument.
    auto absolute = run_command(command.name, {{command.key, (tmp / "a.mov").string()}}, state);
    EXPECT_TRUE(absolute.has_value()) << command.name << ": " << absolute.error();
  }
  fs::current_path(cwd);
}

TEST(VerifyDownloadFile, SizesAgainstTheExpectedSize) {
  TempDir tmp;
  const auto file = (tmp / "a.mov").string();
  write_file(file, std::string(1000, 'x'));
  write_file(tmp / "empty.mov", "");
  // Stands in for the size request and fails the test if it is called: in these cases the expected
  // size passed in, or the state of the file, has to settle the answer.
  auto no_probe = [](const std::string&) -> std::expected<std::optional<std::uint64_t>, std::string> {
    ADD_FAILURE() << "no request expected";
    return std::optional<std::uint64_t>{};
  };
  struct Case {
    std::string path;
    std::optional<std::uint64_t> expected;
    const char* status;
    const char* message;
  };
  // A missing or empty file is reported as such before sizes are compared. An expected size of 0
  // means unknown, so the 1000 bytes on disk are unverifiable rather than oversized.
  const Case cases[] = {
      {file, 1000, "complete", "File verified complete"},
      {file, 1200, "incomplete", "Incomplete: 1000 of 1200 bytes"},
      {file, 800, "oversized", "Oversized: 1000 vs 800 bytes"},
      {file, 0, "unverifiable", "Cannot verify file size while storage metadata is unavailable"},
      {(tmp / "empty.mov").string(), 1000, "empty", "File is empty"},
      {(tmp / "none.mov").string(), 1000, "missing", "File does not exist on disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = verify_file(c.path, std::string("http://127.0.0.1:1/x"), c.expected, no_probe).value();
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["message"], c.message);
  }
}

TEST(VerifyDownloadFile, AsksTheStorageByHeadAndTreatsARefusalAsUnverifiable) {
  TempDir tmp;
  const auto file = (tmp / "a.mov").string();
  write_file(file, std::string(1000, 'x'));
  testing::HttpFixture server;
  server.set_route("/ok", {.body = std::string(1000, 'y')});
  server.set_route("/grown", {.body = std::string(1200, 'y')});
  server.set_route("/denied", {.body = std::string(4000, '<'), .status = 403});

  AppState state;
  // No expected size is passed, which is what makes the command ask the server for it.
  auto verify = [&](const std::string& path) {
    return run_command("verify_download_file", {{"localPath", file}, {"streamUrl", server.url(path)}}, state);
  };
  EXPECT_EQ(verify("/ok").value()["status"], "complete");
  EXPECT_EQ(verify("/grown").value()["status"], "incomplete");
  auto denied = verify("/denied").value();
  EXPECT_EQ(denied["status"], "unverifiable");  // never "oversized" because of an error page
  // Zero stands for an unknown size here; the 4000 bytes of the error page must not show up as the
  // object's size.
  EXPECT_EQ(denied["expectedSize"], 0);
  for (const auto& request : server.requests()) EXPECT_EQ(request.method, "HEAD");

  // A server that answers with a refusal gives a status, but one that cannot be reached gives an
  // error, and its text must not reveal the address.
  auto unreachable =
      run_command("verify_download_file", {{"localPath", file}, {"streamUrl", "http://127.0.0.1:1/x"}}, state);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().find("127.0.0.1"), std::string::npos) << unreachable.error();
}

TEST(DeleteDownloadFile, RemovesTheDownloadsOwnFilesOnly) {
  TempDir tmp;
  const auto target = tmp / "Show" / "a.mov";
  const auto partial = partial_download_path(target, "vid");
  const auto manifest = download_manifest_path(partial);
  AppState state;
  auto del = [&](nlohmann::json args) { return run_command("delete_download_file", args, state); };

  fs::create_directories(target.parent_path());
  // Nothing to delete is a success that answers false; true means that something was removed.
  EXPECT_EQ(del({{"path", target.string()}, {"videoId", "vid"}}).value(), false);

  write_file(manifest, "{}");
  EXPECT_EQ(del({{"path", target.string()}}).value(), false);  // no videoId: partial files untouched
  EXPECT_TRUE(fs::exists(manifest));
  // A manifest left behind without its partial file is enough to count as something removed.
  EXPECT_EQ(del({{"path", target.string()}, {"videoId", "vid"}}).value(), true);
  EXPECT_FALSE(fs::exists(manifest));

  write_file(target, "x");
  write_file(partial, "p");
  EXPECT_EQ(del({{"path", target.string()}, {"videoId", "vid"}}).value(), true);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(partial));

  // keepTarget: the partial data goes, the file at the target stays.
  write_file(target, "x");
  write_file(partial, "p");
  write_file(manifest, "{}");
  EXPECT_EQ(del({{"path", target.string()}, {"videoId", "vid"}, {"keepTarget", true}}).value(), true);
  EXPECT_EQ(read_file(target), "x");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(manifest));
  // The target is still there, but with keepTarget it does not count, and the partial files are
  // already gone.
  EXPECT_EQ(del({{"path", target.string()}, {"videoId", "vid"}, {"keepTarget", true}}).value(), false);
  // Creating a symlink fails when the name is taken, so the target has to go first.
  fs::remove(target);

  // A symlink at the target is removed itself; what it points at stays.
  write_file(tmp / "keep.mov", "keep");
  fs::create_symlink(tmp / "keep.mov", target);
  EXPECT_EQ(del({{"path", target.string()}}).value(), true);
  EXPECT_TRUE(fs::exists(tmp / "keep.mov"));

  // The folder is empty by now, so a plain remove would succeed on it. The refusal therefore comes
  // from its being a folder, not from its contents.
  auto dir = del({{"path", (tmp / "Show").string()}});
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().starts_with("Failed to delete " + (tmp / "Show").string() + ": ")) << dir.error();
  EXPECT_TRUE(fs::exists(tmp / "Show"));

  write_file(tmp / "outside.mov", "x");
  // The dotted path leads to a file that exists, so a deletion that resolved it would succeed; the
  // check after the loop confirms that the file is still there.
  for (const std::string bad : {(tmp / "Show" / ".." / "outside.mov").string(), std::string("outside.mov")}) {
    auto refused = del({{"path", bad}});
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().starts_with("Failed to delete ")) << refused.error();
  }
  EXPECT_TRUE(fs::exists(tmp / "outside.mov"));
}

}  // namespace
}  // namespace zamrel
