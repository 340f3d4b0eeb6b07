// Free space from df and the drive check: the output grammar, real mounts, a removed drive and a
// df that never answers.
#include "downloads/disk-space.h"

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using testing::TempDir;
using testing::write_file;

// Checks how free space is found for a path that may not exist yet. Rows of df output are parsed
// first, then the walk up to the nearest existing folder, and then the full result, obtained
// through the command or directly from disk_space_info. The later tests use real mounts, a
// scripted df and a folder named like an option. Some of them change the environment, the working
// directory or the mounts of the whole process, so they take their measurements, undo the change
// and only then check the values.
TEST(DfOutput, Grammar) {
  struct Case {
    const char* output;
    std::int64_t bytes;
    std::optional<std::string> mount;
  };
  const std::string head = "Filesystem 1024-blocks Used Available Capacity Mounted on\n";
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The percent field anchors a row: the number before it is the space in 1024-byte blocks and the
  // words after it are the mount, so 40 gives 40960 and a blank in the device name does no harm.
  // 9007199254740992 is 2^53; times 1024 it is 2^63, one more than the type holds, and the result
  // is the maximum. A row that cannot be read gives -1.
  const Case cases[] = {
      {"/dev/disk3s5 100 60 40 60% /System/Volumes/Data\n", 40960, "/System/Volumes/Data"},
      {"/dev/sda1 100 60 40 60% /Volumes/My   Drive\r\n", 40960, "/Volumes/My Drive"},  // blanks collapse
      {"//host/share name 100 60 40 60% /mnt/share\n", 40960, "/mnt/share"},            // blank in device
      {"dev 100 60 -3 60% /x\n", -3072, "/x"},                                          // negative passed on
      {"dev 100 60 +7 60% /x\n", 7168, "/x"},
      {"dev 1 1 9007199254740992 1% /big\n", kMax, "/big"},  // saturates
      {"dev 100 60% 40 60% /x\n", -1, std::nullopt},         // "%" among the first four
      {"dev 100 60 40 60%\n", -1, std::nullopt},             // fewer than six fields
      {"dev 100 60 40 60% \n", -1, std::nullopt},
      {"dev 100 60 4a 60% /x\n", -1, std::nullopt},
      {"dev 100 60 - 60% /x\n", -1, std::nullopt},
      {"dev 100 60 40 60 /x y\n", -1, std::nullopt},               // no "%" field
      {"dev 1 1 99999999999999999999 1% /x\n", -1, std::nullopt},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto space = parse_df_output(head + c.output);
    EXPECT_EQ(space.available_bytes, c.bytes);
    // For an unreadable row only the -1 is checked, not the mount.
    if (c.bytes != -1) EXPECT_EQ(space.mounted_on, c.mount);
  }
  EXPECT_EQ(parse_df_output("").available_bytes, -1);
  EXPECT_EQ(parse_df_output(head).available_bytes, -1);
}

TEST(NearestExistingPath, WalksUpToWhatExists) {
  TempDir tmp;
  write_file(tmp / "file.mov", "x");
  EXPECT_EQ(nearest_existing_path("/"), "/");
  EXPECT_EQ(nearest_existing_path((tmp / "file.mov").string()), (tmp / "file.mov").string());
  // None of the three last parts exists, so the walk goes up three levels to the temporary folder.
  // A relative path with nothing left to try ends at ".".
  EXPECT_EQ(nearest_existing_path((tmp / "not" / "yet" / "a.mov").string()), tmp.path().string());
  EXPECT_EQ(nearest_existing_path(""), ".");
  EXPECT_EQ(nearest_existing_path("no-such-dir/deeper/a.mov"), ".");
}

TEST(CheckDiskSpace, RootIsMeasuredAndNeverMissing) {
  AppState state;
  auto root = run_command("check_disk_space", {{"path", "/"}}, state);
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ((*root)["checkedPath"], "/");
  // The two mount fields differ: mountPoint is null for the root, while mountedOn still names the
  // file system measured.
  EXPECT_TRUE((*root)["mountPoint"].is_null());
  EXPECT_EQ((*root)["mountMissing"], false);
  EXPECT_GT((*root)["availableBytes"].get<std::int64_t>(), 0);
  EXPECT_EQ((*root)["mountedOn"], "/");
  // Keys print in sorted order.
  EXPECT_EQ(root->dump().substr(0, 17), "{\"availableBytes\"");
}

TEST(CheckDiskSpace, ReportsTheFreeBytesOfASmallTmpfs) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir tmp;
  auto mount_dir = tmp / "small";
  std::filesystem::create_directories(mount_dir);
  // Even root may be refused a mount, for example inside a container, so this skips the test
  // instead of failing it.
  if (::mount("tmpfs", mount_dir.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "mount not permitted here";
  // "Show" does not exist, so the mount folder itself is measured.
  auto info = disk_space_info((mount_dir / "Show" / "ep1.mov").string());
  ::umount(mount_dir.c_str());
  EXPECT_EQ(info["checkedPath"], mount_dir.string());
  // The file system is new and empty, so its full 4 MiB, 4194304 bytes, are available.
  EXPECT_EQ(info["availableBytes"], 4 * 1024 * 1024);
  EXPECT_EQ(info["mountedOn"], mount_dir.string());
}

TEST(CheckDiskSpace, ARemovedDriveIsReportedMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a folder under /mnt";
  // The process id keeps runs at the same time from sharing a folder.
  auto name = "zamrel-test-drive-" + std::to_string(::getpid());
  std::filesystem::path mount_dir = std::filesystem::path("/mnt") / name;
  std::filesystem::create_directories(mount_dir);
  if (::mount("tmpfs", mount_dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
    std::filesystem::remove(mount_dir);
    GTEST_SKIP() << "mount not permitted here";
  }
  TempDir data;  // the drive seen is remembered there, not in the user's data folder
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto target = (mount_dir / "Show" / "a.mov").string();
  // This call has to come first: it sees the drive mounted, and that memory is what the second
  // call relies on.
  auto plugged = disk_space_info(target);
  EXPECT_EQ(plugged["mountPoint"], mount_dir.string());
  EXPECT_EQ(plugged["mountMissing"], false);

  ::umount(mount_dir.c_str());  // the drive is pulled: an empty mount folder is left
  // The folder is still there at this point, so its existence alone cannot tell a removed drive
  // from a mounted one; it is deleted only after the measurement.
  auto pulled = disk_space_info(target);
  std::filesystem::remove(mount_dir);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(pulled["mountPoint"], mount_dir.string());
  EXPECT_EQ(pulled["mountMissing"], true);
}

TEST(CheckDiskSpace, AHangingDfEndsWithinItsBound) {
  TempDir tmp;
  // With exec, sleep takes over the shell's process, so ending that one process leaves no sleeping
  // child behind.
  write_file(tmp / "bin" / "df", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(tmp / "bin" / "df", std::filesystem::perms::owner_all);
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((tmp / "bin").string() + ":" + old_path).c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  auto info = disk_space_info("/", std::chrono::milliseconds(300));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(info["availableBytes"], -1);
  EXPECT_TRUE(info["mountedOn"].is_null());
  EXPECT_EQ(info["checkedPath"], "/");
  // The bound is 300 ms; ten seconds leave room for a slow machine and are still well short of the
  // 60-second sleep.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(CheckDiskSpace, APathThatLooksLikeAnOptionIsMeasuredAsAPath) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "-h");
  auto cwd = std::filesystem::current_path();
  // The path must begin with the dash to look like an option, so it has to be relative to the
  // temporary folder. The old directory is restored before that folder is removed.
  std::filesystem::current_path(tmp.path());
  auto info = disk_space_info("-h");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(info["checkedPath"], "-h");
  EXPECT_GT(info["availableBytes"].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace zamrel
