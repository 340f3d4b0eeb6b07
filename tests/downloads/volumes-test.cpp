// The drive check against real mounts: a drive one or two folders below /mnt that goes away is
// reported and refused, after a restart too, while a plain folder there, empty or not yet made, is
// downloaded into; and the memory of seen drives, its bound and its file.
#include "downloads/volumes.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/download-errors.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "platform/app-dirs.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;
using zamrel::testing::read_file;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

// The memory of seen drives goes to a data folder of this test's own, never to the user's.
class PrivateDataFolder : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

 private:
  static inline TempDir dir_;
};
const auto* const kDataFolder = ::testing::AddGlobalTestEnvironment(new PrivateDataFolder);

fs::path memory_file() { return app_data_directory().value() / kRememberedVolumesFileName; }

// A name of its own directly under /mnt, and tmpfs mounts inside it: every mount is detached and
// everything named after it (a download's partial file beside it too) removed when the test ends,
// whatever happened in it.
class MntScratch {
 public:
  MntScratch() : root_(fs::path("/mnt") / fmt::format("zamrel-volumes-{}-{}", ::getpid(), next_++)) {}
  ~MntScratch() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator("/mnt", ec))
      if (entry.path().filename().string().find(root_.filename().string()) != std::string::npos)
        left.push_back(entry.path());
    for (const fs::path& path : left) fs::remove_all(path, ec);
  }
  MntScratch(const MntScratch&) = delete;
  MntScratch& operator=(const MntScratch&) = delete;

  const fs::path& root() const { return root_; }
  // A small tmpfs at `dir`, created first; false when the system does not permit it.
  bool mount(const fs::path& dir) {
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m") != 0) return false;
    mounts_.push_back(dir);
    return true;
  }
  // The drive is pulled: its mount folder stays behind.
  void pull(const fs::path& dir) {
    ASSERT_EQ(::umount2(dir.c_str(), MNT_DETACH), 0);
    std::erase(mounts_, dir);
  }

 private:
  static inline std::atomic<int> next_{0};
  fs::path root_;
  std::vector<fs::path> mounts_;
};

class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_route("/media.bin", {.body = body});
    reset_remembered_volumes();
  }

  Json check(const fs::path& path) {
    auto info = run_command("check_disk_space", {{"path", path.native()}}, state);
    EXPECT_TRUE(info) << info.error();
    return info ? Json(*info) : Json();
  }
  CommandResult download(const fs::path& target, bool overwrite = false) {
    const Json args = {
        {"url", server.url("/media.bin")}, {"localPath", target.native()}, {"videoId", "v1"}, {"overwrite", overwrite}};
    return run_command("download_file_resumable", args, state);
  }

  test_support::ShortWaits waits;
  testing::HttpFixture server;
  const std::string body = testing::pattern_bytes(64 * 1024, 7);
  AppState state;
};

// A pulled drive leaves its mount folder behind under /mnt; once that folder itself is removed no
// drive is coming back there, and the download fails as for any missing folder (said once, not
// waited for), with nothing made in the folder's place.
TEST_F(VolumesTest, APulledDriveOneOrTwoFoldersDeepIsReportedAndRefusedAfterARestartToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive under /mnt needs root";
  for (const auto& [below, folder_removed] :
       std::vector<std::pair<std::string, bool>>{{"", false}, {"Drive", false}, {"", true}, {"Drive", true}}) {
    MntScratch scratch;
    const fs::path drive = below.empty() ? scratch.root() : scratch.root() / below;
    SCOPED_TRACE(drive.string() + (folder_removed ? " (folder removed)" : ""));
    if (!scratch.mount(drive)) GTEST_SKIP() << "this system does not permit a tmpfs mount under /mnt";

    Json plugged = check(drive / "Show" / "a.mov");
    EXPECT_EQ(plugged["mountPoint"], drive.string());
    EXPECT_EQ(plugged["mountMissing"], false);
    auto done = download(drive / "Show" / "a.mov");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(drive / "Show" / "a.mov"), body);
    struct stat info {};
    EXPECT_EQ(::stat(memory_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(memory_file()).find(drive.string()), std::string::npos);

    scratch.pull(drive);
    if (folder_removed) ASSERT_TRUE(fs::remove(drive));
    for (const char* moment : {"while running", "after a restart"}) {
      SCOPED_TRACE(moment);
      if (std::string_view(moment) == "after a restart") reset_remembered_volumes();
      Json pulled = check(drive / "Show" / "b.mov");
      EXPECT_EQ(pulled["mountPoint"], drive.string());
      EXPECT_EQ(pulled["mountMissing"], !folder_removed);
      auto refused = download(drive / "Show" / "b.mov");
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), folder_removed ? gone_volume_text(drive.string()) : edrive_text(drive.string()));
      // Nothing was written onto the disk underneath, nor made in the folder's place.
      EXPECT_FALSE(fs::exists(folder_removed ? drive : drive / "Show"));
    }
  }
}

TEST_F(VolumesTest, APlainFolderUnderMntIsNoDriveWhetherEmptyOrNotYetMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing under /mnt needs root";
  Json mnt = check("/mnt");
  EXPECT_TRUE(mnt["mountPoint"].is_null());
  EXPECT_EQ(mnt["mountMissing"], false);
  struct Case {
    const char* name;
    bool make_folder;
    const char* below;  // the target inside the folder; empty: the folder's name is a file of /mnt
  };
  for (const Case& c : {Case{"empty folder", true, "a.mov"}, Case{"folder not yet made", false, "Show/a.mov"},
                        Case{"file of /mnt itself", false, ""}}) {
    SCOPED_TRACE(c.name);
    MntScratch scratch;
    if (c.make_folder) fs::create_directories(scratch.root());
    const fs::path target = *c.below ? scratch.root() / c.below : scratch.root();
    for (int attempt = 0; attempt < 2; ++attempt) {  // a finished download leaves no drive behind
      Json info = check(target);
      EXPECT_TRUE(info["mountPoint"].is_null());
      EXPECT_EQ(info["mountMissing"], false);
      auto done = download(target, true);
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ((*done)["status"], "completed");
      EXPECT_EQ(read_file(target), body);
    }
  }
}

// A drive the memory holds is named as the path's mount point (its mount folder is not there, so
// it is not missing but gone); one it does not hold is no mount point at all.
TEST_F(VolumesTest, TheMemoryFileIsReadWithCareAndNeverFailsTheCheck) {
  const std::string gone = fmt::format("/mnt/zamrel-volumes-gone-{}", ::getpid());
  struct Case {
    std::string file;
    bool remembered;
  };
  for (const Case& c : std::vector<Case>{
           {"not json", false},
           {R"({"volumes": "/mnt/x"})", false},
           // Only mount folders below a removable root count; the rest is skipped, not fatal.
           {fmt::format(R"({{"volumes": [5, "/mnt", "/home/u", "mnt/rel", "{}"]}})", gone), true},
           {std::string(2 * 1024 * 1024, ' ') + fmt::format(R"({{"volumes": ["{}"]}})", gone), false},
       }) {
    SCOPED_TRACE(c.file.substr(0, 60));
    write_file(memory_file(), c.file);
    reset_remembered_volumes();
    Json info = check(fs::path(gone) / "Show" / "a.mov");
    EXPECT_EQ(info["mountMissing"], false);
    EXPECT_EQ(info["mountPoint"], c.remembered ? Json(gone) : Json(nullptr));
    EXPECT_TRUE(check("/home/u/a.mov")["mountPoint"].is_null());
  }
  fs::remove(memory_file());
  reset_remembered_volumes();
}

TEST(RememberedVolumes, KeepTheMostRecentlySeenWithinTheBound) {
  RememberedVolumes remembered;
  for (int i = 0; i < 70; ++i) EXPECT_TRUE(remember_volume(remembered, fmt::format("/mnt/d{}", i)));
  ASSERT_EQ(remembered.mount_points.size(), kRememberedVolumeLimit);
  EXPECT_EQ(remembered.mount_points.front(), "/mnt/d69");
  EXPECT_EQ(remembered.mount_points.back(), "/mnt/d6");
  EXPECT_TRUE(remember_volume(remembered, "/mnt/d6"));  // seen again: first, and nothing dropped
  EXPECT_EQ(remembered.mount_points.front(), "/mnt/d6");
  EXPECT_EQ(remembered.mount_points.back(), "/mnt/d7");
  EXPECT_EQ(remembered.mount_points.size(), kRememberedVolumeLimit);
  EXPECT_FALSE(remember_volume(remembered, "/mnt/d6"));  // already first: nothing to save
}

}  // namespace
}  // namespace zamrel
