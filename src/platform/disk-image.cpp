// Attaching a disk image by unpacking it with libarchive into a private folder, and detaching it
// by removing that folder. The folder appears under its final name only once complete.
#include "platform/disk-image.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop-tools.h"
#include "runtime/os-error.h"
#include "runtime/unicode-trim.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;

// Stands in for mounting: an ISO 9660 image becomes an ordinary folder, and detaching deletes it.
// run_disk_image_tool parses the command line; attach_disk_image reads the volume name, unpacks
// into a temporary folder beside the final one and renames it at the end, so a failure leaves
// nothing under the final name. While unpacking, place_entry checks each entry before it is
// written, and check_links looks at the finished tree, because a link's real target may depend on
// entries that come later. bundle_in_image and check_bundle_links serve whoever takes an
// application bundle out of the mounted folder.
constexpr std::size_t kSectorBytes = 2048;
constexpr int kFirstDescriptorSector = 16;
constexpr int kMaxDescriptors = 32;
constexpr int kMaxNameSuffix = 100;
constexpr std::size_t kReadBlockBytes = 64 * 1024;

struct ReadArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskWriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using DiskWriter = std::unique_ptr<archive, DiskWriterDeleter>;

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? utf8_lossy(text) : std::string("unknown archive error");
}

// The path below the image's root that an entry names; nothing when it is absolute or climbs.
std::optional<fs::path> inside_path(std::string_view name) {
  // Any ".." refuses the name, even one that would stay inside: "a/../b" gives nothing. "a/./b//c"
  // gives a/b/c, and "." gives an empty path, which stands for the root itself.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

// Read from the folder that holds the link, the target never climbs above the image's root.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  // Works on the text alone and never looks at the disk. For the link A.app/lib/x the walk starts
  // at [A.app, lib]: "../../y" pops both and passes, "../../../y" finds the list empty and fails.
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at;
  for (const auto& part : link.parent_path()) at.push_back(part.string());
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// Split at "/", in order, empty parts and "." left out.
std::vector<std::string> path_parts(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    auto slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

// Follows the link below `root` step by step as the system resolves it, links on the way
// included: false once a step would leave `root`. Where the system would stop (a name that is not
// there, too many links) nothing further can be reached, and the bundle is copied as it is, so
// the same holds wherever it lands.
bool link_resolves_inside(const fs::path& root, const fs::path& link) {
  constexpr int kMaxLinksFollowed = 40;
  // The folders walked so far, below root. No link is ever put in it, as a link is replaced by the
  // parts of its target, so popping the last one really leads to the parent as the system sees it.
  std::vector<std::string> at;
  for (const auto& part : link.parent_path()) at.push_back(part.string());
  std::vector<std::string> pending;  // what is left to walk, the next part last
  int followed = 0;
  // Puts the parts of the link's target on the stack, reversed so that the first is walked next. A
  // link that cannot be read, or has an empty or absolute target, counts as leading outside.
  auto follow = [&](const fs::path& from) {
    std::error_code ec;
    const std::string target = fs::read_symlink(from, ec).string();
    if (ec || target.empty() || target.front() == '/') return false;
    auto parts = path_parts(target);
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
    return true;
  };
  if (!follow(root / link)) return false;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    // Catches what the text alone does not show. Take a link at the root with the target
    // "a/b/s/../../y", where a/b/s is itself a link to "../..": by its text it ends in a/y, but
    // following s empties the list, and the next ".." leaves the root.
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    fs::path here = root;
    for (const auto& name : at) here /= name;
    here /= part;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) return true;
    if (!S_ISLNK(st.st_mode)) {
      at.push_back(part);
    } else if (++followed > kMaxLinksFollowed) {
      return true;
    } else if (!follow(here)) {
      return false;
    }
  }
  return true;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  // Compares whole path parts, so /v/ab is not within /v/a although the text begins the same. A
  // folder is within itself.
  auto [left, right] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return left == folder.end();
}

bool usable_folder_name(std::string_view name) {
  // Serves both ways: a volume name from an image must pass before it becomes a folder, and a
  // folder's name must pass before it is detached. Bytes below 0x20 and 0x7f are control
  // characters.
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '/' || byte < 0x20 || byte == 0x7f;
  });
}

// Images keep their folders' modes, which may lack the owner's write bit; removal needs it.
void remove_tree(const fs::path& folder) {
  std::error_code ec;
  ::chmod(folder.c_str(), 0700);
  // Each folder is opened up before the iterator steps into it, which happens at the next
  // increment; one without read or search permission could not be entered otherwise.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so links are ruled out separately; chmod would change the folder
    // they point at. Errors are not reported: a caller that needs to know has to look whether the
    // folder is gone.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(folder, ec);
}

std::expected<void, std::string> copy_entry_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // Stricter than the header calls in unpack: a mere warning while reading data also fails, so a
    // file with doubtful contents is not kept.
    if (r < ARCHIVE_OK) return std::unexpected(archive_text(in));
    // Each block is written at its own offset, so gaps between blocks are kept.
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) return std::unexpected(archive_text(out));
  }
}

// Checks one entry and points it into `destination`; the error says why the image is refused.
std::expected<bool, std::string> place_entry(archive_entry* entry, const fs::path& destination) {
  // Returns true when the entry is ready to be written and false when it is to be skipped. An
  // entry without a name becomes an empty one, which inside_path refuses.
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw ? raw : "";
  auto relative = inside_path(name);
  if (!relative) return std::unexpected(fmt::format("the image holds an entry outside itself: {}", utf8_lossy(name)));
  if (relative->empty()) return false;  // the image's root is the mount point itself

  if (const char* hardlink = archive_entry_hardlink(entry)) {
    auto to = inside_path(hardlink);
    std::error_code ec;
    // A link to a file already unpacked, reached without passing through a symbolic link.
    if (!to || to->empty() || fs::canonical(destination / *to, ec) != destination / *to)
      return std::unexpected(fmt::format("the image holds a link outside itself: {}", utf8_lossy(name)));
    // The comparison above holds only if destination is canonical, as attach_disk_image makes it;
    // with a link in that path each hard link would be refused. The target becomes a full path,
    // like the entry's own name below.
    archive_entry_set_hardlink(entry, (destination / *to).c_str());
  } else if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    // Only the text is checked, as the target may not be unpacked yet. The target stays as
    // written, so relative links still work after the folder is renamed.
    if (!target || !link_stays_inside(*relative, target))
      return std::unexpected(fmt::format("the image holds a link outside itself: {}", utf8_lossy(name)));
  } else if (archive_entry_filetype(entry) != AE_IFREG && archive_entry_filetype(entry) != AE_IFDIR) {
    return std::unexpected(
        fmt::format("the image holds an entry that is no file, folder or link: {}", utf8_lossy(name)));
  }
  // The writer gets a full path, so the result does not depend on the working directory.
  archive_entry_set_pathname(entry, (destination / *relative).c_str());
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
  return true;
}

// Links may point at links; only once all are in place can their real targets be checked.
std::expected<void, std::string> check_links(const fs::path& destination) {
  std::error_code ec;
  // The iterator does not descend into links, so each is judged by itself, and a loop of links
  // cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    std::error_code resolve_error;
    auto resolved = fs::weakly_canonical(it->path(), resolve_error);
    // resolved has no links left in it, so destination must be canonical as well for the
    // comparison to mean anything.
    if (resolve_error || !is_within(resolved, destination))
      return std::unexpected(fmt::format("the image holds a link outside itself: {}",
                                         utf8_lossy(it->path().lexically_relative(destination).string())));
  }
  // A walk that broke off has left links unchecked, so the image is refused.
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> unpack(const fs::path& image, const fs::path& destination) {
  ReadArchive in(archive_read_new());
  DiskWriter out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(os_error_text(ENOMEM));
  // No other format is enabled, so a file that is not ISO 9660 ends in an error.
  archive_read_support_format_iso9660(in.get());
  if (archive_read_open_filename(in.get(), image.c_str(), kReadBlockBytes) != ARCHIVE_OK)
    return std::unexpected(archive_text(in.get()));
  // Permissions and times are restored. The writer refuses to pass through symbolic links or ".."
  // by itself, in addition to the checks in place_entry, and a second entry of the same name does
  // not replace the first.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes grow more negative with severity, so "< ARCHIVE_WARN" lets warnings pass
    // and stops at ARCHIVE_FAILED and ARCHIVE_FATAL.
    if (r < ARCHIVE_WARN) return std::unexpected(archive_text(in.get()));
    auto placed = place_entry(entry, destination);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) continue;
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return std::unexpected(archive_text(out.get()));
    // Folders, links and empty files have no data to copy.
    if (archive_entry_size(entry) > 0)
      if (auto copied = copy_entry_data(in.get(), out.get()); !copied) return copied;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return std::unexpected(archive_text(out.get()));
  }
  // Folder modes and times are set here, after their contents.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
  return check_links(destination);
}

// Gives the unpacked folder its name: the volume's, or the first free one with a number added.
std::expected<fs::path, std::string> name_mount_point(const fs::path& staging, const fs::path& volumes,
                                                      const std::string& name) {
  // A volume "Tool" becomes "Tool", then "Tool 1" up to "Tool 99"; after these 100 tries it gives
  // up with EEXIST.
  for (int suffix = 0; suffix < kMaxNameSuffix; ++suffix) {
    const fs::path candidate = volumes / (suffix == 0 ? name : fmt::format("{} {}", name, suffix));
    // RENAME_NOREPLACE tests for a free name and takes it in one step, so two attaches at the same
    // time cannot end up on the same folder.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    // Only a taken name is worth another number; any other error would come back each time.
    if (errno != EEXIST && errno != ENOTEMPTY) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

void print_failure(std::string_view verb, std::string_view reason) {
  // The views need not end in a zero byte, so their lengths are passed along.
  std::fprintf(stderr, "hdiutil: %.*s failed - %.*s\n", static_cast<int>(verb.size()), verb.data(),
               static_cast<int>(reason.size()), reason.data());
}

}  // namespace

std::string disk_image_volume_name(const fs::path& image) {
  // An unreadable file is no error here: the loop does not run, and the fallback name is returned.
  UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  std::string name;
  std::array<char, kSectorBytes> sector{};
  for (int i = 0; fd && i < kMaxDescriptors; ++i) {
    // The descriptors follow the 16 sectors that ISO 9660 leaves to the system, so the first is at
    // 16 * 2048 = 32768. At most 32 are read, up to sector 47.
    const off_t at = static_cast<off_t>(kFirstDescriptorSector + i) * static_cast<off_t>(kSectorBytes);
    if (::pread(fd.get(), sector.data(), sector.size(), at) != static_cast<ssize_t>(sector.size())) break;
    // Byte 0 is the descriptor's type and bytes 1 to 5 hold "CD001". Type 255 ends the list, and a
    // sector without the mark is no descriptor.
    if (std::memcmp(sector.data() + 1, "CD001", 5) != 0 || static_cast<unsigned char>(sector[0]) == 255) break;
    if (sector[0] == 1) {
      name.assign(sector.data() + 40, 32);  // the primary descriptor's volume identifier
      break;
    }
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  // The field is padded to 32 bytes, which the loop above strips. Invalid UTF-8 is replaced before
  // trimming, so the folder name is readable text.
  name = std::string(trim_unicode_space(utf8_lossy(name)));
  // An empty name, or one such as "a/b", cannot be a single folder and gives way to the fallback.
  return usable_folder_name(name) ? name : std::string(kFallbackVolumeName);
}

std::expected<fs::path, std::string> attach_disk_image(const fs::path& image, const fs::path& volumes) {
  // stat follows links, so a link to an image file is accepted, while folders and devices are not.
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a disk image file"));
  const std::string name = disk_image_volume_name(image);

  // Made inside volumes so that the final rename stays on one file system. mkdtemp writes the
  // chosen name back into pattern and creates the folder with mode 0700.
  std::string pattern = (volumes / ".attach-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(os_error_text(errno));
  std::error_code ec;
  // Without links on the way, so that the writer's own link checks see only the image's.
  const fs::path staging = fs::canonical(pattern, ec);
  if (ec) {
    // staging has no usable value here, so the folder is removed by the name it was created with.
    remove_tree(pattern);
    return std::unexpected(os_error_text(ec.value()));
  }
  // Whatever was unpacked before the failure goes away with the folder.
  if (auto unpacked = unpack(image, staging); !unpacked) {
    remove_tree(staging);
    return std::unexpected(unpacked.error());
  }
  auto named = name_mount_point(staging, volumes, name);
  if (!named) remove_tree(staging);
  return named;
}

std::expected<std::optional<fs::path>, std::string> bundle_in_image(const fs::path& mount_point,
                                                                    std::string_view running_bundle_name) {
  // There are three outcomes: a path, nothing when the folder has no bundle or cannot be read, and
  // an error when the choice is unclear. A single bundle is taken whatever its name; with A.app
  // and B.app the running bundle's name decides.
  std::vector<fs::path> bundles;
  std::error_code ec;
  for (auto it = fs::directory_iterator(mount_point, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".app") bundles.push_back(it->path());
  if (ec || bundles.empty()) return std::nullopt;
  if (bundles.size() == 1) return bundles.front();
  for (const auto& bundle : bundles)
    if (bundle.filename() == running_bundle_name) return bundle;
  return std::unexpected(fmt::format("the disk image holds {} application bundles and none is named {}", bundles.size(),
                                     utf8_lossy(running_bundle_name)));
}

std::expected<void, std::string> check_bundle_links(const fs::path& bundle) {
  const std::string name = utf8_lossy(bundle.filename().string());
  auto unreadable = [&](const std::error_code& ec) {
    return std::unexpected(
        fmt::format("the application bundle {} cannot be read: {}", name, os_error_text(ec.value())));
  };
  std::error_code ec;
  const auto status = fs::symlink_status(bundle, ec);
  // Tested before the error code, which may be set for a missing path as well. What is missing or
  // no folder holds no links and passes.
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return unreadable(ec);
  if (fs::is_symlink(status)) return std::unexpected(fmt::format("the application bundle {} is a link", name));
  if (!fs::is_directory(status)) return {};
  // Links on the way to the bundle are resolved first, so that the paths below are relative to the
  // folder really walked.
  const fs::path root = fs::canonical(bundle, ec);
  if (ec) return unreadable(ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      // False may also mean that the type could not be read. Leaving the loop keeps the error for
      // the check after it; the next increment could clear it.
      if (ec) break;
      continue;
    }
    const fs::path inside = it->path().lexically_relative(root);
    std::error_code read_error;
    const fs::path target = fs::read_symlink(it->path(), read_error);
    // Read as written (an absolute or climbing target leaves the bundle wherever it is copied
    // to), and as the system resolves it (a link through another link may still climb).
    if (read_error || !link_stays_inside(inside, target.string()) || !link_resolves_inside(root, inside))
      return std::unexpected(fmt::format("the application bundle {} holds a link that leads outside it: {}", name,
                                         utf8_lossy(inside.string())));
  }
  if (ec) return unreadable(ec);
  return {};
}

std::expected<void, std::string> detach_disk_image(const fs::path& mount_point, const fs::path& volumes) {
  // Normalised first, so /v/x/../../etc turns into /etc and fails the parent test below. /v/Tool/
  // keeps its trailing slash and so has no file name, which the next line repairs.
  fs::path target = mount_point.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  // Only a direct child of volumes may be removed, neither volumes itself nor something deeper.
  // volumes has to come without a trailing slash, as normalising would keep it and nothing would
  // match.
  if (target.parent_path() != volumes.lexically_normal() || !usable_folder_name(target.filename().string()))
    return std::unexpected(std::string("not a disk image that was attached here"));
  struct stat st {};
  // lstat, so that a link lying in volumes is refused by the test below instead of being followed.
  if (::lstat(target.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(std::string("not a disk image that was attached here"));
  remove_tree(target);
  // remove_tree reports nothing, so success is judged by the folder being gone.
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(os_error_text(EBUSY));
  return {};
}

int run_disk_image_tool(std::span<const std::string> args, const fs::path& volumes) {
  const std::string verb = args.empty() ? "" : args.front();
  std::vector<std::string> operands;
  // Options are skipped without being looked at, so "detach /v/Tool -force" has one operand. An
  // option's value given as a separate argument counts as an operand and leads to the usage text.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!args[i].starts_with("-")) operands.push_back(args[i]);
  if ((verb != "attach" && verb != "detach") || operands.size() != 1) {
    std::fprintf(stderr, "usage: hdiutil attach [options] <image> | hdiutil detach <mount point> [-force]\n");
    return 1;
  }
  // Needed for both verbs: the folder is created if missing, and its owner and mode are checked
  // before anything in it is written or removed.
  if (auto folder = private_folder(volumes); !folder) {
    print_failure(verb, folder.error());
    return 1;
  }
  if (verb == "attach") {
    auto mounted = attach_disk_image(operands.front(), volumes);
    if (!mounted) {
      print_failure(verb, mounted.error());
      return 1;
    }
    std::printf("%s\n", mounted->c_str());
    // The printed mount point is how the caller learns where the image is, so output that cannot
    // be written counts as a failure.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (auto detached = detach_disk_image(operands.front(), volumes); !detached) {
    print_failure(verb, detached.error());
    return 1;
  }
  return 0;
}

}  // namespace zamrel
