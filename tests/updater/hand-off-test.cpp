// The hand-off: reading the mount tool's output and the bundles, the script's exact text, and
// the script itself run under sh against fixture folders with scripted desktop tools.
#include "updater/hand-off.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp-dir.h"
#include "runtime/child-process.h"
#include "updater/stand-ins.h"

namespace zamrel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The mount point runs from the first "/Volumes/" to the end of that line, with trailing blanks
// and a carriage return cut off but inner spaces, quotes and dollar signs kept. A later volume is
// ignored, so A wins over B. A bare "/Volumes" without the slash does not count, and with no match
// the answer falls back to /Volumes/Zamrel.
TEST(HandOff, MountPointComesFromTheFirstVolumesLine) {
  const struct {
    const char* output;
    const char* mount_point;
  } cases[] = {
      {"/dev/disk4\tGUID_partition_scheme\t\n/dev/disk4s1\tApple_HFS\t/Volumes/Zamrel 2.1.0  \n",
       "/Volumes/Zamrel 2.1.0"},
      {"/dev/disk4s1\tApple_HFS\t/Volumes/A\r\n/dev/disk5s1\tApple_HFS\t/Volumes/B\n", "/Volumes/A"},
      {"/dev/disk4s1\tApple_HFS\t/Volumes/\"q\" $x", "/Volumes/\"q\" $x"},
      {"/dev/disk4s1\tApple_HFS\t/Volumes", "/Volumes/Zamrel"},
      {"", "/Volumes/Zamrel"},
  };
  for (const auto& c : cases) EXPECT_EQ(mount_point_from(c.output), c.mount_point) << c.output;
}

// A folder named just ".app" has no name before the suffix and is not a candidate, so one entry
// remains and is taken although its name differs from the destination's. An image without a bundle
// and a folder that cannot be read both give the default path rather than an error; the script's
// own -d test deals with a source that does not exist.
TEST(HandOff, SourceIsTheImagesOnlyAppEntry) {
  const std::filesystem::path destination = "/Applications/Zamrel.app";
  TempDir image;
  write_file(image / "README", "");
  write_file(image / ".app" / "x", "");
  write_file(image / "Zamrel Beta.app" / "Contents" / "Info.plist", "");
  EXPECT_EQ(source_bundle_in(image.path(), destination).value_or(""), image / "Zamrel Beta.app");
  TempDir empty;
  EXPECT_EQ(source_bundle_in(empty.path(), destination).value_or(""), empty / "Zamrel.app");
  EXPECT_EQ(source_bundle_in("/nonexistent/volume", destination).value_or(""), "/nonexistent/volume/Zamrel.app");
}

// The search starts above the executable, so a file that itself ends in .app is not a bundle, nor
// is a folder called only ".app". With nested bundles the inner one wins: /a/Outer.app/Inner.app,
// not /a/Outer.app.
TEST(HandOff, DestinationIsTheNearestAppFolderAboveTheExecutable) {
  const struct {
    const char* executable;
    const char* bundle;
  } cases[] = {
      {"/Applications/Zamrel.app/Contents/MacOS/Zamrel", "/Applications/Zamrel.app"},
      {"/Users/u/Old.app/Contents/MacOS/zamrel", "/Users/u/Old.app"},
      {"/a/Outer.app/Inner.app/Contents/MacOS/x", "/a/Outer.app/Inner.app"},
      {"/usr/bin/zamrel", "/Applications/Zamrel.app"},
      {"/opt/.app/zamrel", "/Applications/Zamrel.app"},
      {"/opt/Zamrel.app", "/Applications/Zamrel.app"},
      {"", "/Applications/Zamrel.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(destination_bundle_for(c.executable), c.bundle) << c.executable;
}

TEST(HandOff, ScriptTextWithShellMetacharacters) {
  // The path holds the four characters that stay special inside double quotes in sh: the quote,
  // the dollar sign, the backtick and the backslash. Each has to come out with one backslash
  // before it.
  HandOff h{4242, "/Volumes/Zamrel \"2\" $HOME `id` \\x", "/Volumes/Zamrel \"2\" $HOME `id` \\x/Zamrel.app",
            "/Applications/Zamrel.app"};
  EXPECT_EQ(hand_off_script(h), R"SCRIPT(#!/bin/sh
PID=4242
MOUNT_DIR="/Volumes/Zamrel \"2\" \$HOME \`id\` \\x"
SRC="/Volumes/Zamrel \"2\" \$HOME \`id\` \\x/Zamrel.app"
DEST="/Applications/Zamrel.app"
NEW="$DEST.new-$PID"
OLD="$DEST.old-$PID"

# Wait for current process to terminate
while kill -0 "$PID" 2>/dev/null; do
    sleep 0.1
done

# Copy new app bundle beside the old one, then swap them
if [ -d "$SRC" ]; then
    rm -rf "$NEW" "$OLD"
    if cp -R "$SRC" "$NEW"; then
        if [ -e "$DEST" ] || [ -L "$DEST" ]; then
            mv "$DEST" "$OLD"
        fi
        if [ ! -e "$DEST" ] && [ ! -L "$DEST" ] && mv "$NEW" "$DEST"; then
            rm -rf "$OLD"
        elif [ ! -e "$DEST" ] && [ -e "$OLD" ]; then
            mv "$OLD" "$DEST"
        fi
    fi
    rm -rf "$NEW"
fi

# Detach DMG
hdiutil detach "$MOUNT_DIR" -force 2>/dev/null

# Launch updated application
open "$DEST"
)SCRIPT");
  // The byte FF can't occur in UTF-8, so the script carries the replacement character U+FFFD, the
  // bytes EF BF BD, in its place.
  HandOff lossy{1, "/Volumes/\xff", "/Volumes/\xff/Zamrel.app", "/Applications/Zamrel.app"};
  EXPECT_NE(hand_off_script(lossy).find("MOUNT_DIR=\"/Volumes/\xEF\xBF\xBD\"\n"), std::string::npos);
}

TEST(HandOff, ScriptFileIsCreatedFreshNeverThroughAPlantedLink) {
  TempDir dir;
  write_file(dir / "target", "untouched");
  // The link sits at the very path the script is written to; opening that path for writing would
  // follow it and overwrite the target.
  std::filesystem::create_symlink(dir / "target", dir / "zamrel_updater_1.sh");
  ASSERT_TRUE(write_hand_off_script(dir / "zamrel_updater_1.sh", "#!/bin/sh\n").has_value());
  EXPECT_EQ(read_file(dir / "target"), "untouched");
  struct stat st {};
  // lstat describes the entry itself, where stat would follow a link and report a regular file
  // even if the link were still there.
  ASSERT_EQ(::lstat((dir / "zamrel_updater_1.sh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(read_file(dir / "zamrel_updater_1.sh"), "#!/bin/sh\n");
}

TEST(HandOff, ScriptSwapsTheBundleOnlyAfterACompleteCopy) {
  const struct {
    const char* name;
    bool image_has_app;
    bool copy_fails;
    const char* marker_after;
    const char* copy_log;
  } cases[] = {
      {"copy completes", true, false, "new", "before copy: old\nafter copy: old\n"},
      {"copy fails", true, true, "old", "before copy: old\n"},
      {"no bundle on the image", false, false, "old", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto tools = root / "tools";
    testing::write_stand_ins(tools);
    // The folder name holds every character the script must escape. Left unescaped, sh would
    // expand $X and run the echo, and the paths would no longer match the fixture.
    const auto mount = root / "Vol \"q\" $X `echo hi` \\b";
    if (c.image_has_app) write_file(mount / "New $Y.app" / "Contents" / "marker", "new");
    const auto apps = root / "Apps $HOME";
    const auto dest = apps / "Old `x`.app";
    write_file(dest / "Contents" / "marker", "old");

    // The process the script waits for.
    auto waited = spawn_detached({"/bin/sleep", "0.3"});
    ASSERT_TRUE(waited.has_value());
    // In the case without a bundle the mount folder was never created, so the source is the
    // default path, the script's -d test fails and it goes straight to detaching and opening.
    HandOff h{*waited, mount, source_bundle_in(mount, dest).value_or(""), dest};
    ASSERT_TRUE(write_hand_off_script(root / "hand-off.sh", hand_off_script(h)).has_value());

    std::vector<std::pair<std::string, std::string>> env = {{"PATH", tools.string() + ":/usr/bin:/bin"},
                                                            {"OLD_MARKER", (dest / "Contents" / "marker").string()}};
    if (c.copy_fails) env.emplace_back("CP_FAILS", "1");
    auto ran = run_child({.argv = {"/bin/sh", (root / "hand-off.sh").string()},
                          .environment = env,
                          .timeout = std::chrono::seconds(20)});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    // The script's exit status is that of its last command, open, so a failed copy still counts as
    // success here and shows only in the marker and the logs.
    EXPECT_TRUE(ran->succeeded()) << ran->err;

    EXPECT_EQ(read_file(dest / "Contents" / "marker"), c.marker_after);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(apps)) left.push_back(entry.path().filename());
    // Both the .new- and the .old- folder must be gone, whichever branch the script took.
    EXPECT_EQ(left, std::vector<std::string>{"Old `x`.app"}) << "nothing left beside the bundle";
    EXPECT_EQ(testing::tool_log(tools, "cp"), c.copy_log);
    // Detaching and opening stand outside the script's if, so all three cases log them.
    EXPECT_EQ(testing::tool_log(tools, "hdiutil"), "detach " + mount.string() + " -force\n");
    EXPECT_EQ(testing::tool_log(tools, "open"), dest.string() + "\n");
  }
}

}  // namespace
}  // namespace zamrel
