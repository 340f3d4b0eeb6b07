// The private folder of the desktop-tool stand-ins, the tools in it, and the start of a process
// under a tool's name.
#include "platform/desktop-tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/bundle-launch.h"
#include "platform/disk-image.h"
#include "runtime/child-process.h"
#include "runtime/os-error.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;

// Lets the running executable act as two command-line tools. prepare_desktop_tools builds a
// per-user folder tree and places the executable in it under both tool names; a process later
// started through one of those names is recognised by run_as_desktop_tool, which works out the
// same tree again and passes the arguments on. The two processes agree on the location only
// through the temporary folder and the user id. The PATH helpers put the tools folder in front and
// take it out again.
constexpr std::string_view kToolsFolderName = "bin";
constexpr std::string_view kVolumesFolderName = "Volumes";

std::expected<fs::path, std::string> tools_folder() {
  auto root = stand_in_root();
  // Checks the root only; the tools folder is neither created nor checked here.
  if (!root) return std::unexpected(root.error());
  return *root / std::string(kToolsFolderName);
}

// Puts `target` in place at `link` as a hard link (a copy across file systems), through a
// temporary name so that a tool being run meanwhile is never half written.
std::expected<void, std::string> place_tool(const fs::path& target, const fs::path& link) {
  const fs::path fresh = link.string() + fmt::format(".new-{}", ::getpid());
  std::error_code ec;
  // A leftover from an earlier process with the same id would make the link fail.
  fs::remove(fresh, ec);
  fs::create_hard_link(target, fresh, ec);
  if (ec) {
    // Any failure to link leads here, not only a target on another file system.
    ec.clear();
    fs::copy_file(target, fresh, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    fs::permissions(fresh, fs::perms::owner_all, ec);
  }
  fs::rename(fresh, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return std::unexpected(os_error_text(ec.value()));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> private_folder(const fs::path& path) {
  // A folder that exists already is no error yet; it has to pass the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  struct stat st {};
  // lstat looks at a link itself and not at its target, so a link to a folder is refused as no
  // directory.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  // 077 covers the bits of group and others: 0755 & 077 leaves 055 and is refused, 0700 leaves 0
  // and passes.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::unexpected(os_error_text(EACCES));
  return path;
}

std::expected<fs::path, std::string> stand_in_root() {
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  // For user 1000 with /tmp as the temporary folder this is /tmp/zamrel-1000.
  return private_folder(temporary / fmt::format("zamrel-{}", ::geteuid()));
}

std::expected<DesktopTools, std::string> prepare_desktop_tools() {
  auto root = stand_in_root();
  if (!root) return std::unexpected(root.error());
  auto folder = private_folder(*root / std::string(kToolsFolderName));
  if (!folder) return std::unexpected(folder.error());
  auto volumes = private_folder(*root / std::string(kVolumesFolderName));
  if (!volumes) return std::unexpected(volumes.error());

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  const fs::path mount_tool = *folder / std::string(kDiskImageToolName);
  if (auto placed = place_tool(self, mount_tool); !placed) return std::unexpected(placed.error());
  // Made from the first tool, which lies in the same folder, so even when that one had to be
  // copied this one can be a link.
  if (auto placed = place_tool(mount_tool, *folder / std::string(kOpenToolName)); !placed)
    return std::unexpected(placed.error());
  return DesktopTools{*folder, *volumes};
}

std::string path_with_tools(const fs::path& folder, std::string_view path) {
  // Without PATH a shell searches its own default; the tools must still come first.
  return folder.string() + ":" + std::string(path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path);
}

std::string path_without_tools(const fs::path& folder, std::string_view path) {
  std::string kept;
  bool first = true;
  for (std::string_view entry : search_path_entries(path)) {
    // Compared as text, and dropped wherever it occurs, not just at the front.
    if (entry == folder.string()) continue;
    // A flag and not a test for an empty result, so that the separator still follows if the first
    // entry kept is empty.
    if (!first) kept += ":";
    kept += entry;
    first = false;
  }
  return kept;
}

std::optional<int> run_as_desktop_tool(int argc, char** argv) {
  if (argc < 1 || !argv[0]) return std::nullopt;
  // The last part of argv[0] decides, so "/tmp/zamrel-1000/bin/open" and a bare "open" both select
  // the open tool.
  const std::string name = fs::path(argv[0]).filename().string();
  if (name != kDiskImageToolName && name != kOpenToolName) return std::nullopt;

  const std::vector<std::string> args(argv + 1, argv + argc);
  auto folder = tools_folder();
  if (!folder) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), folder.error().c_str());
    return 1;
  }
  // The tools folder's parent is the root, so this is the volumes folder that
  // prepare_desktop_tools made.
  if (name == kDiskImageToolName) return run_disk_image_tool(args, folder->parent_path() / kVolumesFolderName);
  // What the bundle starts must not find the stand-ins where the user's programs are.
  const char* path = std::getenv("PATH");
  // With PATH unset there is nothing to take out, and no override is passed.
  if (!path) return run_open_tool(args, {});
  return run_open_tool(args, {{"PATH", path_without_tools(*folder, path)}});
}

}  // namespace zamrel
