// The lockfile: its exact bytes, its mode, replacing an older file and refusing to follow links.
#include "helper/lockfile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "helper-support.h"

namespace zamrel {
namespace {

using namespace testing;

// Checks the helper.json that write_lockfile leaves in the .zamrel folder: its text, its
// permission bits and what becomes of whatever was there before. The tests that write point HOME
// at a fresh TempDir through ScopedEnv, declared after it, so that the variable is put back before
// the folder object is destroyed. Modes are read with lstat, so a link is judged by itself and not
// by its target, and the mask 07777 drops the file type.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Lockfile, TokenIsSixtyFourLowerHexDigitsAndNewEachTime) {
  auto a = generate_token();
  auto b = generate_token();
  // Both results can be empty, so they are checked before the lines below dereference them.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST(Lockfile, SerializesKeysInOrderIndentedWithoutFinalNewline) {
  // pid and port come out as bare numbers, while the start time is a quoted string although it
  // holds only digits.
  HelperInfo info{4242, 48124, "ab12", "2.0.8", "1700000000"};
  EXPECT_EQ(serialize_helper_info(info),
            "{\n  \"pid\": 4242,\n  \"port\": 48124,\n  \"token\": \"ab12\",\n  \"version\": \"2.0.8\",\n"
            "  \"startedAt\": \"1700000000\"\n}");
}

TEST(Lockfile, WritesTheRecordWithModeSixHundredInAPrivateFolder) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  auto path = write_lockfile(48123, std::string(64, 'a'), "2.0.8");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.path() / ".zamrel" / "helper.json");
  EXPECT_EQ(mode_of(*path), 0600);
  EXPECT_EQ(mode_of(home.path() / ".zamrel"), 0700);
  // The pid is that of this very process, so it can be spelled out. The start time is not known
  // beforehand and is matched as digits only.
  std::regex expected("\\{\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"port\": 48123,\n  \"token\": \"" +
                      std::string(64, 'a') + "\",\n  \"version\": \"2.0.8\",\n  \"startedAt\": \"[0-9]+\"\n\\}");
  EXPECT_TRUE(std::regex_match(read_file(*path), expected)) << read_file(*path);
  // Nothing but the lockfile is left behind in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / ".zamrel"), {}), 1);
}

TEST(Lockfile, ReplacesAnOlderLongerWorldReadableFileCompletely) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  auto old = home.path() / ".zamrel" / "helper.json";
  // The old text is longer than the new record, so a write that did not truncate would leave some
  // x behind. The new record itself contains no x, which is what the search below relies on.
  write_file(old, std::string(5000, 'x'));
  ::chmod(old.c_str(), 0644);
  ASSERT_TRUE(write_lockfile(48130, "tok", "2.0.8"));
  std::string text = read_file(old);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(mode_of(old), 0600);
}

// A folder from an earlier run or made by hand, open to others, is made private by every write;
// a folder of another user is not changed.
TEST(Lockfile, AnExistingOpenFolderIsMadePrivateOnEveryWrite) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const auto folder = home.path() / ".zamrel";
  std::filesystem::create_directories(folder);
  // Two rounds show that the mode is set by each write and not only by the first one to meet the
  // folder.
  for (int write = 0; write < 2; ++write) {
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(write_lockfile(48123, "tok", "2.0.8"));
    EXPECT_EQ(mode_of(folder), 0700);
  }

  // GTEST_SKIP leaves the test here, after the checks above have run.
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(write_lockfile(48123, "tok", "2.0.8"));
  // root can write into the folder whoever owns it, so the write succeeds while the mode stays at
  // the 0755 set above.
  EXPECT_EQ(mode_of(folder), 0755);
}

TEST(Lockfile, ASymlinkInPlaceOfTheFileIsReplacedNotFollowed) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  auto victim = home.path() / "victim.txt";
  write_file(victim, "keep");
  std::filesystem::create_directories(home.path() / ".zamrel");
  // An ordinary open of this name for writing would follow the link and overwrite victim.txt.
  std::filesystem::create_symlink(victim, home.path() / ".zamrel" / "helper.json");
  ASSERT_TRUE(write_lockfile(48123, "tok", "2.0.8"));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(home.path() / ".zamrel" / "helper.json"));
}

TEST(Lockfile, AFileNamedLikeTheFolderMakesTheOpenFail) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  // With a plain file where the folder belongs, opening helper.json beneath it gives ENOTDIR,
  // which is error 20 on Linux.
  write_file(home.path() / ".zamrel", "not a folder");
  auto path = write_lockfile(48123, "tok", "2.0.8");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Failed to create helper.json at \"" + (home.path() / ".zamrel" / "helper.json").string() +
                              "\": Not a directory (os error 20)");
  EXPECT_EQ(read_file(home.path() / ".zamrel"), "not a folder");
}

TEST(Lockfile, WithoutHomeTheFolderIsInTheAccountsHomeFolder) {
  // nullopt removes HOME for this scope, which leaves the account's password entry to supply the
  // folder.
  ScopedEnv env("HOME", std::nullopt);
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(get_helper_dir(), std::filesystem::path(pw->pw_dir) / ".zamrel");
}

}  // namespace
}  // namespace zamrel
