// The disk-image stand-in against real ISO 9660 images made by genisoimage: run as "hdiutil"
// (this program under that name, as the hand-off runs it) it unpacks the image with its modes
// and links into a folder named after the volume, detaches only what it attached, and refuses
// images with entries or links that reach outside.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "fixtures/temp-dir.h"
#include "platform/desktop-tools-support.h"
#include "platform/disk-image.h"
#include "runtime/child-process.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Tests two stages of taking a bundle from a disk image. The DiskImage tests make an image, run
// this program as the "hdiutil" child and compare its exit code, its output and the volumes
// folder. The ImageBundle table works on plain folders instead, passing each to bundle_in_image
// and the bundle found there to check_bundle_links. make_image asserts inside a void function, so
// a failure is recorded but ends only the helper, and its caller goes on.
void make_image(const fs::path& source, const fs::path& image, const std::vector<std::string>& flags) {
  std::vector<std::string> argv = {"genisoimage", "-quiet"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-o", image.string(), source.string()});
  auto made = run_child({.argv = argv});
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(made->succeeded()) << made->err;
}

// The mode is set after writing, because the umask would trim it at creation; chmod makes it
// exactly 0755.
void write_executable(const fs::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// lstat looks at the entry itself, so a link in place of a file does not pass with its target's
// mode. If it fails, st stays zeroed and the result is 0, which no test expects.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Drops the file type and keeps the permission bits: 0100755 becomes 0755.
  return st.st_mode & 07777;
}

// A directory iterator promises no order, so the names are sorted to compare with a fixed list.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every test gets its own temporary folder, so the stand-ins' private folder is its own too.
class DiskImage : public DesktopToolsTest {
 protected:
  // The path's last component is what makes the child act as the tool. If it cannot be started,
  // the failure is recorded and an empty result returned, so callers can read the fields
  // regardless.
  ChildResult hdiutil(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(tools_.folder / "hdiutil").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = run_child({.argv = argv});
    EXPECT_TRUE(ran.has_value()) << ran.error();
    return ran.value_or(ChildResult{});
  }
};

TEST_F(DiskImage, AttachUnpacksTheBundleWithItsModesAndDetachRemovesIt) {
  const fs::path source = work_ / "source";
  write_executable(source / "Zamrel.app" / "Contents" / "MacOS" / "zamrel", "#!/bin/sh\necho new\n");
  write_file(source / "Zamrel.app" / "Contents" / "Info.plist", "<plist/>");
  ::chmod((source / "Zamrel.app" / "Contents" / "Info.plist").c_str(), 0644);
  // The target is relative to the link's own folder, so it names MacOS in the source and in the
  // unpacked copy alike.
  fs::create_directory_symlink("MacOS", source / "Zamrel.app" / "Contents" / "Current");
  const fs::path image = work_ / "Zamrel 2.1.0.dmg";
  // -R stores Unix modes and links as Rock Ridge entries, which the mode and link checks below
  // depend on; -V sets the volume name that becomes the folder's name.
  make_image(source, image, {"-V", "Zamrel 2.1.0", "-hfs", "-R", "-J"});
  EXPECT_EQ(disk_image_volume_name(image), "Zamrel 2.1.0");

  auto first = hdiutil({"attach", "-nobrowse", "-readonly", image.string()});
  ASSERT_TRUE(first.succeeded()) << first.err;
  const fs::path mount = tools_.volumes / "Zamrel 2.1.0";
  EXPECT_EQ(first.out, mount.string() + "\n");
  EXPECT_EQ(entries_of(mount), std::vector<std::string>{"Zamrel.app"});
  const fs::path executable = mount / "Zamrel.app" / "Contents" / "MacOS" / "zamrel";
  EXPECT_EQ(read_file(executable), "#!/bin/sh\necho new\n");
  EXPECT_EQ(mode_of(executable), 0755u);
  EXPECT_EQ(mode_of(mount / "Zamrel.app" / "Contents" / "Info.plist"), 0644u);
  EXPECT_EQ(fs::read_symlink(mount / "Zamrel.app" / "Contents" / "Current"), "MacOS");
  // Running the unpacked script tries its mode and its contents together.
  auto ran = run_child({.argv = {executable.string()}});
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->out, "new\n");

  // The same volume twice: the second gets a number, as a second mount would.
  auto second = hdiutil({"attach", "-nobrowse", "-readonly", image.string()});
  ASSERT_TRUE(second.succeeded()) << second.err;
  EXPECT_EQ(second.out, (tools_.volumes / "Zamrel 2.1.0 1").string() + "\n");

  auto detached = hdiutil({"detach", mount.string(), "-force"});
  EXPECT_TRUE(detached.succeeded()) << detached.err;
  // With the trailing slash the path's last component is empty, so the tool has to cope with that
  // to find the folder. This call also goes without -force.
  EXPECT_TRUE(hdiutil({"detach", (tools_.volumes / "Zamrel 2.1.0 1").string() + "/"}).succeeded());
  EXPECT_TRUE(entries_of(tools_.volumes).empty());
}

TEST_F(DiskImage, DetachRemovesOnlyWhatItAttached) {
  const fs::path outside = work_ / "keep";
  write_file(outside / "file", "kept");
  // By its place this link looks like an attached volume. Following it would delete the file in
  // "keep".
  fs::create_directory_symlink(outside, tools_.volumes / "Link");
  // The second path begins with the volumes folder and then climbs out of it, so comparing the
  // start of the text would let it through.
  const std::string cases[] = {
      outside.string(),
      (tools_.volumes / ".." / "bin").string(),
      tools_.volumes.string(),
      (tools_.volumes / "Link").string(),
      (tools_.volumes / "Missing").string(),
  };
  for (const auto& target : cases) {
    auto detached = hdiutil({"detach", target, "-force"});
    EXPECT_EQ(detached.exit_code, 1) << target;
    EXPECT_TRUE(detached.err.starts_with("hdiutil: detach failed - ")) << detached.err;
  }
  // The exit code would not show something deleted before the refusal, so the folder, the tool and
  // the link are looked at as well.
  EXPECT_EQ(read_file(outside / "file"), "kept");
  EXPECT_TRUE(fs::exists(tools_.folder / "hdiutil"));
  EXPECT_EQ(entries_of(tools_.volumes), std::vector<std::string>{"Link"});
}

TEST_F(DiskImage, ImagesReachingOutsideAreRefusedWhole) {
  struct Case {
    const char* name;
    // Fills the folder the image is made from; null stands for a file that is no image at all.
    std::function<void(const fs::path& source)> fill;
    // Made with Rock Ridge names; "xx" is then renamed ".." inside the image.
    bool climb = false;
  };
  const Case cases[] = {
      {"entry with a .. component", [](const fs::path& s) { write_file(s / "xx" / "evil", "evil"); }, true},
      {"absolute link",
       [](const fs::path& s) {
         write_file(s / "a" / "file", "a");
         fs::create_symlink("/etc/passwd", s / "a" / "passwd");
       }},
      {"link climbing out",
       [](const fs::path& s) {
         write_file(s / "a" / "file", "a");
         // From "a" the first ".." reaches the volume's root and the other two go above it.
         fs::create_symlink("../../../etc", s / "a" / "etc");
       }},
      {"link through a link",
       [](const fs::path& s) {
         write_file(s / "file", "a");
         fs::create_symlink(".", s / "here");
         // Read as text, "here/.." comes back to the root. But "here" is the root itself, so the
         // ".." steps above it, which shows only when links are followed.
         fs::create_symlink("here/..", s / "up");
       }},
      {"no disk image", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path image = dir / "image.dmg";
    if (c.fill) {
      c.fill(dir / "source");
      make_image(dir / "source", image, {"-V", "Evil", "-R"});
    } else {
      // ISO 9660 volume descriptors start at byte 32768, so 40000 bytes reach past that point and
      // the refusal rests on the contents, not on a short file.
      write_file(image, std::string(40000, 'x'));
    }
    if (c.climb) {
      std::string bytes = read_file(image);
      // The length is given because the text holds a zero byte, at which a plain C string would
      // end after four bytes.
      const std::string name("NM\x07\x01\x00xx", 7);
      auto at = bytes.find(name);
      ASSERT_NE(at, std::string::npos);
      // An entry called ".." cannot be created in a folder, so it is patched in. Both names have
      // two characters, so nothing after them moves and the image's recorded offsets still hold.
      bytes.replace(at, name.size(), std::string("NM\x07\x01\x00..", 7));
      write_file(image, bytes);
    }
    auto attached = hdiutil({"attach", "-nobrowse", "-readonly", image.string()});
    EXPECT_EQ(attached.exit_code, 1);
    EXPECT_EQ(attached.out, "");
    EXPECT_TRUE(attached.err.starts_with("hdiutil: attach failed - ")) << attached.err;
    // A refused image must leave no partly unpacked folder behind.
    EXPECT_TRUE(entries_of(tools_.volumes).empty());
    EXPECT_FALSE(fs::exists(tools_.volumes.parent_path() / "evil"));
    // From a folder directly under volumes, "../evil" would land here.
    EXPECT_FALSE(fs::exists(tools_.volumes / "evil"));
  }
}

// Which bundle of an attached image replaces the running one, and whether it may be copied as it
// is. The folders stand for images as the mount tool shows them, links as written.
TEST(ImageBundle, OnlyOurBundleWithLinksThatStayInsideIsInstalled) {
  using Fill = std::function<void(const fs::path& volume)>;
  // The least the cases need as a bundle: one executable in Contents/MacOS. The path is returned
  // so that they can add links to it.
  auto bundle = [](const fs::path& volume, const std::string& name) {
    write_executable(volume / name / "Contents" / "MacOS" / "zamrel", "#!/bin/sh\n");
    return volume / name;
  };
  const struct {
    const char* name;
    Fill fill;
    const char* running;
    std::string outcome;  // "installs <name>", "installs nothing" or the reason for refusing
  } cases[] = {
      {"links inside the bundle",
       [&](const fs::path& v) {
         const auto app = bundle(v, "Zamrel.app");
         write_file(app / "Contents" / "Frameworks" / "Core.framework" / "Versions" / "A" / "Core", "lib");
         fs::create_directory_symlink("A", app / "Contents" / "Frameworks" / "Core.framework" / "Versions" / "Current");
         // Leads through Versions/Current, itself a link to "A", and so ends at Versions/A/Core
         // inside the bundle.
         fs::create_symlink("Versions/Current/Core", app / "Contents" / "Frameworks" / "Core.framework" / "Core");
         fs::create_directories(app / "Contents" / "Resources");
         fs::create_symlink("../MacOS/zamrel", app / "Contents" / "Resources" / "tool");
         // Two steps up from Contents/MacOS reach Zamrel.app, and the rest comes to
         // Contents/Info.plist. That file does not exist here, so a dangling link is accepted as
         // long as it stays inside.
         fs::create_symlink("../../Contents/./MacOS/../Info.plist", app / "Contents" / "MacOS" / "plist");
       },
       "Zamrel.app", "installs Zamrel.app"},
      {"link out of the bundle but inside the image",
       [&](const fs::path& v) {
         write_executable(v / "payload", "#!/bin/sh\necho unverified\n");
         const auto app = v / "Zamrel.app";
         fs::create_directories(app / "Contents" / "MacOS");
         // Three steps up from Contents/MacOS reach the volume. The link works there, but a copy
         // of the bundle alone would leave its target behind.
         fs::create_symlink("../../../payload", app / "Contents" / "MacOS" / "zamrel");
       },
       "Zamrel.app", "the application bundle Zamrel.app holds a link that leads outside it: Contents/MacOS/zamrel"},
      {"absolute link",
       [&](const fs::path& v) {
         const auto app = v / "Zamrel.app";
         fs::create_directories(app / "Contents" / "MacOS");
         fs::create_symlink("/bin/sh", app / "Contents" / "MacOS" / "zamrel");
       },
       "Zamrel.app", "the application bundle Zamrel.app holds a link that leads outside it: Contents/MacOS/zamrel"},
      {"link that climbs out through another link",
       [&](const fs::path& v) {
         write_executable(v / "payload", "#!/bin/sh\n");
         const auto app = bundle(v, "Zamrel.app");
         fs::create_directory_symlink(".", app / "Contents" / "here");
         // Read as text this ends at Zamrel.app/payload, inside the bundle. But "here" is Contents
         // itself, so the next ".." gives Zamrel.app and the last one the volume.
         fs::create_symlink("../here/../../payload", app / "Contents" / "MacOS" / "helper");
       },
       "Zamrel.app", "the application bundle Zamrel.app holds a link that leads outside it: Contents/MacOS/helper"},
      {"link that climbs out through another link to what the image lacks",
       [&](const fs::path& v) {
         const auto app = bundle(v, "Zamrel.app");
         fs::create_directory_symlink(".", app / "Contents" / "here");
         // The same climb with nothing at its end, so the check cannot rely on the target
         // existing.
         fs::create_symlink("../here/../../elsewhere", app / "Contents" / "MacOS" / "helper");
       },
       "Zamrel.app", "the application bundle Zamrel.app holds a link that leads outside it: Contents/MacOS/helper"},
      {"links that go round in circles",
       [&](const fs::path& v) {
         const auto app = bundle(v, "Zamrel.app");
         fs::create_symlink("b", app / "Contents" / "a");
         fs::create_symlink("a", app / "Contents" / "b");
         // "a" and "b" lead to each other, so following them has to be cut off at some point. No
         // step leaves the bundle, so it is still accepted.
         fs::create_symlink("a/x", app / "Contents" / "MacOS" / "c");
       },
       "Zamrel.app", "installs Zamrel.app"},
      {"bundle that is a link",
       [&](const fs::path& v) {
         bundle(v, "Payload");
         // The target is a complete bundle in the same volume; being a link is reason enough to
         // refuse.
         fs::create_directory_symlink("Payload", v / "Zamrel.app");
       },
       "Zamrel.app", "the application bundle Zamrel.app is a link"},
      {"two bundles, one named like ours",
       [&](const fs::path& v) {
         bundle(v, "Zamrel.app");
         bundle(v, "Zamrel Beta.app");
       },
       "Zamrel.app", "installs Zamrel.app"},
      {"the same two bundles, the other one ours",
       [&](const fs::path& v) {
         bundle(v, "Zamrel.app");
         bundle(v, "Zamrel Beta.app");
       },
       "Zamrel Beta.app", "installs Zamrel Beta.app"},
      {"two bundles, none ours",
       [&](const fs::path& v) {
         bundle(v, "Zamrel.app");
         // With two candidates the running bundle's name has to decide, and without a match the
         // result is an error. A single candidate, as in the next case, is taken whatever its
         // name.
         bundle(v, "Zamrel Beta.app");
       },
       "Old.app", "the disk image holds 2 application bundles and none is named Old.app"},
      {"one bundle, named otherwise", [&](const fs::path& v) { bundle(v, "Zamrel Beta.app"); }, "Old.app",
       "installs Zamrel Beta.app"},
      {"no bundle", [&](const fs::path& v) { write_file(v / "README", "read me"); }, "Zamrel.app", "installs nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path volume = dir / "Zamrel 2.1.0";
    fs::create_directories(volume);
    c.fill(volume);
    std::string outcome;
    // There are three results: an error, a value without a path when the volume has no bundle, and
    // a path.
    auto chosen = bundle_in_image(volume, c.running);
    if (!chosen) {
      outcome = chosen.error();
    } else if (!*chosen) {
      outcome = "installs nothing";
    } else {
      EXPECT_EQ((*chosen)->parent_path(), volume);
      // Only the chosen bundle's links are checked, after the choice has succeeded.
      auto links = check_bundle_links(**chosen);
      outcome = links ? "installs " + (*chosen)->filename().string() : links.error();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace zamrel

int main(int argc, char** argv) {
  // Has to come before GoogleTest: in a child started as "hdiutil" this call ends the process with
  // the tool's exit code, so the tests do not start again inside it.
  zamrel::run_as_desktop_tool_if_named(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
