// Partial-file names, promotion, the Content-Range reader, the I/O error form and the volume rule.
#include "downloads/partial-file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "downloads/download-errors.h"
#include "downloads/volumes.h"
#include "fixtures/temp-dir.h"

namespace zamrel {
namespace {

using zamrel::testing::read_file;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

// Letters, digits and the hyphen are kept, and the dot, space and slash become underscores.
// Replacement goes by character, not by byte: the two bytes C3 A9 form one character and give one
// underscore, so the expected text is "_1" and not "__1".
TEST(PartialFile, SanitisesIdsCharacterByCharacter) {
  struct Case {
    std::string id, expected;
  };
  // The accented literal is split before the 1 because a hex escape takes in every hex digit that
  // follows; written together, the escape would read as A91 and not fit a char.
  for (const Case& c : std::vector<Case>{{"abc-DEF-123", "abc-DEF-123"},
                                         {"a.b_c d", "a_b_c_d"},
                                         {"\xC3\xA9"
                                          "1",
                                          "_1"},
                                         {"v_9/x", "v_9_x"},
                                         {"", ""}})
    EXPECT_EQ(sanitize_video_id(c.id), c.expected) << c.id;
}

// The partial's name is a dot, the target's file name, a dot, the sanitised id and ".zamrel-part",
// in the target's own folder. An empty id leaves its two dots side by side.
TEST(PartialFile, NamesPartialAndManifestBesideTheTarget) {
  struct Case {
    std::string target, id, partial;
  };
  // The last two rows have no usable file name, so "download" stands in. For "/d/x/.." the folder
  // stays "/d/x": the dots are dropped as a name and are not followed up to "/d".
  for (const Case& c : std::vector<Case>{
           {"/Users/u/Downloads/Show/ep 1.mov", "v_9/x", "/Users/u/Downloads/Show/.ep 1.mov.v_9_x.zamrel-part"},
           {"/d/a.mov", "", "/d/.a.mov..zamrel-part"},
           {"/", "id", "/.download.id.zamrel-part"},
           {"/d/x/..", "id", "/d/x/.download.id.zamrel-part"},
       }) {
    EXPECT_EQ(partial_download_path(c.target, c.id).native(), c.partial) << c.target;
  }
  // Both helpers append to the whole name they are given, so the temporary manifest has the
  // longest name of the three. That name decides how far a target's name must be shortened.
  EXPECT_EQ(download_manifest_path("/d/.a.mov.v.zamrel-part").native(), "/d/.a.mov.v.zamrel-part.manifest.json");
  EXPECT_EQ(manifest_temp_path("/d/.a.manifest.json").native(), "/d/.a.manifest.json.tmp");
}

TEST(PartialFile, LongNamesAreShortenedOnACharacterBoundarySoTheManifestFits) {
  TempDir dir;
  std::string name;
  // The name comes to 244 bytes with ".mov". The leading dot, ".video-1", ".zamrel-part",
  // ".manifest.json" and ".tmp" add 1 + 8 + 12 + 14 + 4 = 39, which makes 283 without shortening.
  for (int i = 0; i < 120; ++i) name += "\xC3\xA9";  // 240 bytes of two-byte characters
  name += ".mov";
  auto partial = partial_download_path(dir / name, "video-1");
  auto temp = manifest_temp_path(download_manifest_path(partial));
  EXPECT_LE(temp.filename().native().size(), kFileNameLimitBytes);
  // Cutting on a boundary of two-byte characters can waste at most one byte, so the result must be
  // the limit or one below it. A shorter name would mean that more was cut than needed.
  EXPECT_GT(temp.filename().native().size(), kFileNameLimitBytes - 2);
  // The cut has to come out of the target's part of the name. The id and suffix stay whole, since
  // they tell the partials of different videos apart.
  EXPECT_TRUE(partial.filename().native().ends_with(".video-1.zamrel-part"));
  // Every sibling can really be created.
  write_file(temp, "x");
  write_file(partial, "x");
  EXPECT_TRUE(std::filesystem::exists(temp));
}

TEST(PartialFile, ReadsContentRangeStrictly) {
  struct Case {
    std::string value;
    bool valid;
    // Rows for refused values leave these at their defaults, and the loop does not compare them.
    std::uint64_t start = 0, end = 0;
    std::optional<std::uint64_t> total;
  };
  // The end is inclusive, so "0-0/1" is one byte and "0-99/99" is refused: byte 99 needs a total
  // of at least 100. A star gives an unknown total, but a star in place of the range is refused.
  // The unit is case-sensitive, trailing space is not trimmed, and a plus sign before a number is
  // accepted. The last total is 2^64, one more than 64 bits can hold.
  for (const Case& c : std::vector<Case>{{"bytes 0-0/1", true, 0, 0, 1},
                                         {"bytes 0-99/*", true, 0, 99, std::nullopt},
                                         {"bytes +0-9/10", true, 0, 9, 10},
                                         {"bytes 5-4/10", false},
                                         {"bytes 0-99/99", false},
                                         {"bytes 0-99/100 ", false},
                                         {"Bytes 0-99/100", false},
                                         {"bytes=0-99/100", false},
                                         {"bytes */100", false},
                                         {"bytes -5-9/10", false},
                                         {"bytes 0-99/18446744073709551616", false}}) {
    auto range = parse_content_range(c.value);
    ASSERT_EQ(range.has_value(), c.valid) << c.value;
    // A refused value yields an empty optional, which must not be dereferenced below.
    if (!range) continue;
    EXPECT_EQ(range->start, c.start);
    EXPECT_EQ(range->end, c.end);
    EXPECT_EQ(range->total, c.total);
  }
}

// A path is refused when a whole component is "." or "..", even where it could be resolved to a
// valid path. Dots inside a longer name, as in "a..b.mov" or ".hidden", are ordinary characters.
// The returned optional holds the problem, so an empty one means the target is accepted.
TEST(PartialFile, RefusesRelativeAndDottedTargets) {
  for (const char* bad : {"a/b.mov", "", "/d/./a.mov", "/d/../a.mov", "/d/a.mov/.."})
    EXPECT_TRUE(target_path_problem(bad).has_value()) << bad;
  for (const char* good : {"/d/a.mov", "/d/.hidden", "/d/a..b.mov"})
    EXPECT_FALSE(target_path_problem(good).has_value()) << good;
}

// The limit counts bytes, not characters, and covers the partial as well as the target. The
// 250-byte partial at the end would fit by itself, but its temporary manifest would need 250 + 14
// + 4 = 268 bytes.
TEST(PartialFile, NamesLongerThanAFileSystemTakesAreRefused) {
  struct Case {
    std::string name;
    bool refused;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string long_utf8;
  for (int i = 0; i < 128; ++i) long_utf8 += e_acute;  // 128 characters, 256 bytes
  // Dropping the first two bytes of the long name removes one whole character and leaves 127
  // characters in 254 bytes, which is just within the limit.
  for (const Case& c : std::vector<Case>{
           {std::string(255, 'a'), false},  // fits; the partial's name is shortened to fit beside it
           {std::string(256, 'a'), true},
           {long_utf8, true},
           {long_utf8.substr(2), false},
       }) {
    const std::filesystem::path target = std::filesystem::path("/d") / c.name;
    // The partial's name is already shortened here, so a refusal comes from the target's own name,
    // and the message must give that name's length.
    auto problem = target_name_problem(target, partial_download_path(target, "v1"));
    EXPECT_EQ(problem.has_value(), c.refused) << c.name.size();
    if (problem)
      EXPECT_EQ(*problem, fmt::format("Invalid download path: the file name is {} bytes long, more than the 255 "
                                      "bytes a file name may have",
                                      c.name.size()));
  }
  // A partial name that somebody built too long is caught as well.
  EXPECT_TRUE(target_name_problem("/d/a.mov", std::filesystem::path("/d") / std::string(250, 'p')).has_value());
}

// A named pipe, socket, device or directory at a partial file's name must never hold the opening
// task: open() on a pipe without a reader blocks for ever.
TEST(PartialFile, OpensOnlyRegularFilesAndNeverBlocks) {
  TempDir dir;
  write_file(dir / "regular", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "regular", dir / "link");
  // The descriptor is needed only to bind a socket to a path, which creates the socket's entry in
  // the folder. Nothing listens or connects.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "sock").string();
  // Strictly less leaves room for the terminating zero that strcpy writes. A long temporary folder
  // would otherwise overflow the fixed array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::filesystem::path path;
    int flags;
    std::string error;  // empty: opens
  };
  const std::string pipe = "found a named pipe where a regular file belongs (EIO: not a regular file)";
  // The system's own open() would report these differently, for example EISDIR for a directory
  // opened for writing, yet the expected text names what was found and uses one form. The link is
  // refused even though it points to a regular file, so a partial is not written through a link to
  // somewhere else.
  for (const Case& c : std::vector<Case>{
           {dir / "regular", O_WRONLY | O_APPEND, ""},
           {dir / "new", O_WRONLY | O_CREAT, ""},
           {dir / "regular", O_RDONLY, ""},
           {dir / "pipe", O_WRONLY | O_CREAT | O_TRUNC, pipe},
           {dir / "pipe", O_WRONLY, pipe},
           {dir / "pipe", O_RDONLY, pipe},
           {dir / "folder", O_WRONLY | O_CREAT,
            "found a directory where a regular file belongs (EIO: not a regular file)"},
           {dir / "folder", O_RDONLY, "found a directory where a regular file belongs (EIO: not a regular file)"},
           {dir / "sock", O_WRONLY, "found a socket where a regular file belongs (EIO: not a regular file)"},
           {"/dev/null", O_WRONLY, "found a device where a regular file belongs (EIO: not a regular file)"},
           {dir / "link", O_WRONLY,
            "Too many levels of symbolic links (os error 40) (EIO: filesystem loop or indirection limit (e.g. symlink "
            "loop))"},
       }) {
    // Several rows share a path and differ only in their flags, so both go into the trace.
    SCOPED_TRACE(c.path.string() + " " + std::to_string(c.flags));
    auto fd = open_partial_file(c.path, c.flags, 0666);
    if (c.error.empty()) {
      ASSERT_TRUE(fd) << map_download_io_error("open", fd.error());
      // Opening without blocking is what keeps a pipe from holding the task, but the flag must be
      // off again on the descriptor handed back. Otherwise it would stay set for the caller's
      // later reads and writes.
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);  // writes block as usual
    } else {
      ASSERT_FALSE(fd);
      EXPECT_EQ(map_download_io_error("Failed to open partial download", fd.error()),
                "Failed to open partial download: " + c.error);
    }
  }
  // The regular file was opened three times, once for appending, once for reading and once through
  // the refused link's path. None of these may have truncated it.
  EXPECT_EQ(read_file(dir / "regular"), "x");
}

TEST(PartialFile, PromotionReplacesTheTargetAndKeepsThePartialOnFailure) {
  TempDir dir;
  write_file(dir / ".p", "new");
  write_file(dir / "t", "old");
  ASSERT_TRUE(promote_partial_file(dir / ".p", dir / "t"));
  EXPECT_EQ(read_file(dir / "t"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / ".p"));

  // The first promotion moved the partial away, so a new one is needed. It then serves both
  // failures below, which works only because a failed promotion leaves it in place.
  write_file(dir / ".p", "again");
  // The target's folder does not exist, so the rename itself fails and its system error is passed
  // on.
  auto failed = promote_partial_file(dir / ".p", dir / "gone" / "t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to finalize download: No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::exists(dir / ".p"));

  // A directory at the target is not removed recursively.
  std::filesystem::create_directories(dir / "d" / "inside");
  failed = promote_partial_file(dir / ".p", dir / "d");
  ASSERT_FALSE(failed);
  // Only the start of the message is checked. It differs from the one above because here something
  // already stands at the target and could not be replaced.
  EXPECT_TRUE(failed.error().starts_with("Failed to replace existing download after ")) << failed.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "d" / "inside"));
}

// The form is the context, the system's text with its number, then a code and a kind in brackets.
// The texts and numbers are those of Linux with glibc.
TEST(DownloadErrors, IoFormCarriesCodeAndKind) {
  struct Case {
    int error;
    std::string text;
  };
  // EPERM is reported under the EACCES code, although its own text and number stay. EDQUOT and
  // ETIMEDOUT have no code of their own here and fall back to EIO, where the kind still tells them
  // apart.
  for (const Case& c : std::vector<Case>{
           {ENOENT, "ctx: No such file or directory (os error 2) (ENOENT: entity not found)"},
           {EACCES, "ctx: Permission denied (os error 13) (EACCES: permission denied)"},
           {EPERM, "ctx: Operation not permitted (os error 1) (EACCES: permission denied)"},
           {EROFS, "ctx: Read-only file system (os error 30) (EROFS: read-only filesystem or storage medium)"},
           {ENOSPC, "ctx: No space left on device (os error 28) (ENOSPC: no storage space)"},
           {EBUSY, "ctx: Device or resource busy (os error 16) (EBUSY: resource busy)"},
           {EINTR, "ctx: Interrupted system call (os error 4) (EINTR: operation interrupted)"},
           {EDQUOT, "ctx: Disk quota exceeded (os error 122) (EIO: filesystem quota exceeded)"},
           {ETIMEDOUT, "ctx: Connection timed out (os error 110) (EIO: timed out)"},
       })
    EXPECT_EQ(map_download_io_error("ctx", c.error), c.text);
  // A write that accepts no bytes sets no system error, so this value has its own text and no "os
  // error" number.
  EXPECT_EQ(map_download_io_error("Failed to write download chunk", write_zero_error()),
            "Failed to write download chunk: failed to write whole buffer (EIO: write zero)");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(DownloadErrors, VolumeRule) {
  // The fifth field is the mount point, with a space written as the octal escape \040, which must
  // be decoded before it can match a path. "/mnt" is itself a mount here, so the rows below show
  // that a root's own mount does not count as a drive.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/vda rw\n"
      "23 22 0:5 / /mnt rw - tmpfs tmpfs rw\n"
      "90 22 8:17 / /media/ann/My\\040Disk rw - vfat /dev/sdb1 rw\n"
      "91 22 8:33 / /mnt/usb rw - vfat /dev/sdc1 rw\n"
      "92 22 0:51 / /mnt/shares/nas rw - nfs host:/export rw\n"
      "93 22 8:49 / /run/media/ann/Stick rw - vfat /dev/sdd1 rw\n";
  // An absent mount means the path is on no removable volume. Missing and gone both mean that the
  // volume is not there, and no row sets both.
  struct Case {
    std::string path;
    std::vector<std::string> remembered;
    std::optional<std::string> mount;
    bool missing;
    bool gone = false;
  };
  // The deepest match wins, whether mounted or remembered: "/mnt/shares/nas" beats a remembered
  // "/mnt/shares", while a remembered "/mnt/usb/inner" beats the mounted "/mnt/usb". Matching goes
  // by whole components, so "/mnt/a" does not cover "/mnt/ab". Paths below "/Volumes" are answered
  // without an entry in the mount table.
  for (const Case& c : std::vector<Case>{
           {"/Volumes/Macintosh HD/Users/u/a.mov", {}, "/Volumes/Macintosh HD", false},
           {"/Volumes/External/a.mov", {}, "/Volumes/External", true},
           {"/Volumes//a.mov", {}, std::nullopt, false},
           {"/volumes/External/a.mov", {}, std::nullopt, false},
           {"/Users/u/a.mov", {}, std::nullopt, false},
           // Plain folders, even empty or not yet created ones, and the root itself (a mount there
           // is the system's own layout, not a drive of the user's).
           {"/mnt", {}, std::nullopt, false},
           {"/mnt/a.mov", {}, std::nullopt, false},
           {"/mnt/empty-folder/a.mov", {}, std::nullopt, false},
           {"/mnt/not-created/x/a.mov", {}, std::nullopt, false},
           {"/mnt/shares/a.mov", {}, std::nullopt, false},
           {"/mntx/usb/a.mov", {}, std::nullopt, false},
           {"mnt/usb/a.mov", {}, std::nullopt, false},
           // Mounts one and two folders deep, the path being the mount point or inside it.
           {"/mnt/usb", {}, "/mnt/usb", false},
           {"/mnt/usb/Show/a.mov", {}, "/mnt/usb", false},
           {"/mnt/shares/nas/Show/a.mov", {}, "/mnt/shares/nas", false},
           {"/media/ann/My Disk/a.mov", {}, "/media/ann/My Disk", false},
           {"/run/media/ann/Stick/a.mov", {}, "/run/media/ann/Stick", false},
           {"/media/ann/X/a.mov", {}, std::nullopt, false},
           {"/run/media/ann/X/a.mov", {}, std::nullopt, false},
           {"/media/ann", {}, std::nullopt, false},
           {"/media/ann/a.mov", {}, std::nullopt, false},
           // Drives seen before and no longer mounted, at any depth, inside another mount too. Their
           // mount folders are not on this machine: below /mnt they are gone, not missing (a mount
           // folder that a pulled drive left behind is missing: see volumes-test.cpp); below /media
           // and /run/media the desktop removes the folder with every unmount, so they are missing.
           {"/mnt/usb/a.mov", {"/mnt/usb"}, "/mnt/usb", false},
           {"/mnt/gone/Show/a.mov", {"/mnt/gone"}, "/mnt/gone", false, true},
           {"/mnt/shares/old/a.mov", {"/mnt/usb", "/mnt/shares/old"}, "/mnt/shares/old", false, true},
           {"/mnt/usb/inner/a.mov", {"/mnt/usb/inner"}, "/mnt/usb/inner", false, true},
           {"/mnt/shares/nas/a.mov", {"/mnt/shares"}, "/mnt/shares/nas", false},
           {"/mnt/ab/a.mov", {"/mnt/a"}, std::nullopt, false},
           {"/media/ann/X/a.mov", {"/media/ann/X"}, "/media/ann/X", true},
           {"/run/media/ann/X/y/a.mov", {"/run/media/ann/X"}, "/run/media/ann/X", true},
           {"/media/bob/X/a.mov", {"/media/ann/X"}, std::nullopt, false},
       }) {
    SCOPED_TRACE(c.path);
    // The call may change the memory, so it gets a copy; the row's own list is needed afterwards
    // to work out what is expected.
    RememberedVolumes remembered{c.remembered};
    VolumeState state = volume_mount_point(c.path, mountinfo, remembered);
    EXPECT_EQ(state.mount_point, c.mount);
    EXPECT_EQ(state.missing, c.missing);
    EXPECT_EQ(state.gone, c.gone);
    // A mounted drive under a removable root is remembered first; nothing else changes the memory.
    const bool found = c.mount && !c.missing && !c.gone && !c.mount->starts_with("/Volumes/");
    std::vector<std::string> expected = c.remembered;
    // In these rows a found mount is either not yet remembered or already at the front. With
    // "/mnt/shares" remembered, finding "/mnt/shares/nas" gives the new mount first and the old
    // one after it.
    if (found && (expected.empty() || expected.front() != *c.mount)) expected.insert(expected.begin(), *c.mount);
    EXPECT_EQ(remembered.mount_points, expected);
  }
  // The two texts match the two states: a missing drive can come back, so the user is told the
  // download will resume, while a gone folder is reported as ENOENT with no such promise.
  EXPECT_EQ(edrive_text("/media/ann/Gone"),
            "Drive '/media/ann/Gone' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in "
            "and the download will resume automatically.");
  EXPECT_EQ(gone_volume_text("/mnt/usb"),
            "Download folder is gone: the drive folder '/mnt/usb' no longer exists (ENOENT: entity not found)");
}

}  // namespace
}  // namespace zamrel
