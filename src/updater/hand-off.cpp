// install_update_and_restart: mount the verified disk image, write and start the hand-off
// script, and end the process so that the script can swap the bundles.
#include "updater/hand-off.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "platform/app-instance.h"
#include "platform/desktop-tools.h"
#include "platform/disk-image.h"
#include "runtime/child-process.h"
#include "runtime/fd-io.h"
#include "runtime/os-error.h"
#include "runtime/unicode-trim.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"
#include "updater/commands.h"
#include "updater/relaunch.h"
#include "updater/updater-limits.h"
#include "updater/verified-installers.h"

namespace zamrel {

namespace {

// Limits the detach of an image refused after mounting. The result of that detach is discarded, so
// a slow or failed one cannot hide why the image was refused.
constexpr std::chrono::seconds kDetachTimeout{10};

// Allocated once and never freed, so a thread that still asks for the folder while static objects
// are being destroyed finds a live mutex.
std::mutex& volumes_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
// The reference is to shared text, so callers hold volumes_mutex() for as long as they use it.
std::string& volumes_folder_slot() {
  static auto* folder = new std::string(kDefaultVolumesFolder);
  return *folder;
}

}  // namespace

std::string volumes_folder() {
  // The lock lasts until the return value has been copied, so a concurrent set_volumes_folder
  // cannot change the text halfway through.
  std::lock_guard lock(volumes_mutex());
  return volumes_folder_slot();
}

void set_volumes_folder(std::string folder) {
  std::lock_guard lock(volumes_mutex());
  volumes_folder_slot() = std::move(folder);
}

std::filesystem::path mount_point_from(std::string_view attach_output) {
  return mount_point_from(attach_output, volumes_folder());
}

// Scans line by line and stops at the first hit. With "/Volumes", the line "/dev/disk4s1
// Apple_HFS  /Volumes/Zamrel 2" gives "/Volumes/Zamrel 2": the cut runs to the end of the line
// because a volume name may contain spaces.
std::filesystem::path mount_point_from(std::string_view attach_output, const std::string& volumes) {
  // The slash keeps a longer folder name such as "/Volumes2" from matching.
  const std::string marker = volumes + "/";
  while (!attach_output.empty()) {
    auto end = attach_output.find('\n');
    std::string_view line = attach_output.substr(0, end);
    if (auto at = line.find(marker); at != std::string_view::npos) {
      return std::filesystem::path(std::string(trim_unicode_space(line.substr(at))));
    }
    // A last line without a newline has been searched by now; going on would add 1 to npos and
    // wrap to 0, so nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    attach_output.remove_prefix(end + 1);
  }
  return std::filesystem::path(marker + std::string(kDefaultVolumeName));
}

std::expected<std::filesystem::path, std::string> source_bundle_in(const std::filesystem::path& mount_point,
                                                                   const std::filesystem::path& destination_bundle) {
  // The running bundle's file name is passed on to choose among the image's bundles. An error ends
  // the search, while an empty choice falls back to the default name below.
  auto chosen = bundle_in_image(mount_point, destination_bundle.filename().string());
  if (!chosen) return std::unexpected(chosen.error());
  const auto source = chosen->value_or(mount_point / std::string(kDefaultSourceBundleName));
  if (auto links = check_bundle_links(source); !links) return std::unexpected(links.error());
  return source;
}

// Walks upwards from the executable's folder, so the innermost bundle wins:
// "/opt/Zamrel.app/Contents/MacOS/zamrel" passes "MacOS" and "Contents" and gives
// "/opt/Zamrel.app". An empty path skips the loop and gives the default.
std::filesystem::path destination_bundle_for(const std::filesystem::path& executable) {
  for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (folder.extension() == ".app") return folder;
    // The root folder is its own parent, so without this test an executable outside a bundle would
    // loop forever.
    if (folder == folder.parent_path()) break;
  }
  return std::filesystem::path(std::string(kDefaultDestinationBundle));
}

// Escapes the four characters that keep a meaning inside double quotes: "Pay$1" becomes "Pay\$1".
// The result has no quotes of its own and must be placed between double quotes.
std::string quote_for_shell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The script text goes through fmt, so a literal brace added to it must be doubled, and the four
// arguments must stay in the order PID, mount, source, destination. In the script, "kill -0" sends
// no signal and merely tests whether the process exists. "-L" is tested beside "-e" because "-e"
// is false for a dangling link. The new bundle is moved only when the destination name is free, as
// mv into an existing folder would nest it there. If that move fails, the old bundle is moved
// back.
std::string hand_off_script(const HandOff& h) {
  auto quoted = [](const std::filesystem::path& path) { return quote_for_shell(utf8_lossy(path.string())); };
  // The new bundle is copied beside the old one and renamed into place; the old bundle is
  // removed only after that, so an interrupted or failed copy leaves a working application.
  return fmt::format(
      "#!/bin/sh\n"
      "PID={}\n"
      "MOUNT_DIR=\"{}\"\n"
      "SRC=\"{}\"\n"
      "DEST=\"{}\"\n"
      "NEW=\"$DEST.new-$PID\"\n"
      "OLD=\"$DEST.old-$PID\"\n"
      "\n"
      "# Wait for current process to terminate\n"
      "while kill -0 \"$PID\" 2>/dev/null; do\n"
      "    sleep 0.1\n"
      "done\n"
      "\n"
      "# Copy new app bundle beside the old one, then swap them\n"
      "if [ -d \"$SRC\" ]; then\n"
      "    rm -rf \"$NEW\" \"$OLD\"\n"
      "    if cp -R \"$SRC\" \"$NEW\"; then\n"
      "        if [ -e \"$DEST\" ] || [ -L \"$DEST\" ]; then\n"
      "            mv \"$DEST\" \"$OLD\"\n"
      "        fi\n"
      "        if [ ! -e \"$DEST\" ] && [ ! -L \"$DEST\" ] && mv \"$NEW\" \"$DEST\"; then\n"
      "            rm -rf \"$OLD\"\n"
      "        elif [ ! -e \"$DEST\" ] && [ -e \"$OLD\" ]; then\n"
      "            mv \"$OLD\" \"$DEST\"\n"
      "        fi\n"
      "    fi\n"
      "    rm -rf \"$NEW\"\n"
      "fi\n"
      "\n"
      "# Detach DMG\n"
      "hdiutil detach \"$MOUNT_DIR\" -force 2>/dev/null\n"
      "\n"
      "# Launch updated application\n"
      "open \"$DEST\"\n",
      h.pid, quoted(h.mount_point), quoted(h.source_bundle), quoted(h.destination_bundle));
}

std::filesystem::path hand_off_script_path(pid_t pid) {
  std::error_code ec;
  auto temporary = std::filesystem::temp_directory_path(ec);
  // temp_directory_path fails when the configured folder does not exist or is not a directory.
  if (ec) temporary = "/tmp";
  return temporary / fmt::format("zamrel_updater_{}.sh", pid);
}

std::expected<void, std::string> write_hand_off_script(const std::filesystem::path& path, std::string_view text) {
  // The name is predictable and the folder shared: whatever sits there is removed, and the new
  // file is created exclusively so nothing planted in between is written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  // O_EXCL makes the open fail if the name has reappeared since the unlink. The mode given here is
  // narrowed by the umask, whereas the fchmod below sets its mode exactly.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd) return std::unexpected(os_error_text(errno));
  if (auto written = write_all(fd.get(), text); !written) return std::unexpected(write_error_text(written.error()));
  (void)::fchmod(fd.get(), 0755);  // a failure leaves 0700, which still runs
  return {};
}

namespace {

// A link that cannot be read gives an empty path, which destination_bundle_for turns into the
// default destination.
std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace

// Returns only on failure; success ends the process. The order matters: the installer is checked
// before anything is run on it, the bundle is judged before a script exists, and the script is
// complete on disk before a shell is started on it.
CommandResult install_update_and_restart(CommandContext& ctx) {
  ArgReader args(ctx);
  auto installer = args.required<std::string>("installerPath");
  if (!installer) return std::unexpected(installer.error());

  struct stat st {};
  if (::stat(installer->c_str(), &st) != 0) return std::unexpected(std::string("Installer file not found"));
  // Placed before the split by file type, so that installers handed to the desktop must pass it as
  // well.
  if (auto installable = check_installable(*installer); !installable) return std::unexpected(installable.error());

  const pid_t pid = ::getpid();
  // The comparison is case-sensitive: "app.DMG" takes the xdg-open branch.
  if (!installer->ends_with(".dmg")) {
    // Anything that is not a disk image goes to the desktop's handler for its type.
    spawn_detached_inheriting({"xdg-open", *installer});
    exit_process(0);
  }

  auto mount_tool = find_program("hdiutil");
  std::string volumes = volumes_folder();
  // Stays empty when the system has its own hdiutil. Otherwise it carries the changed PATH to the
  // attach, the detach and the script alike.
  std::vector<std::pair<std::string, std::string>> tool_environment;
  if (!mount_tool) {
    // A system without the disk-image tool gets ours, and the script's "hdiutil" and "open"
    // find our stand-ins first; the user's own PATH is left as it is for everything else.
    auto tools = prepare_desktop_tools();
    if (!tools) return std::unexpected(fmt::format("Failed to execute hdiutil attach: {}", tools.error()));
    // This process starts the tool by its full path, but the script calls it by bare name and so
    // depends on the PATH set below. The volumes folder must change together with the tool, or the
    // mount point would be looked for under the wrong folder.
    mount_tool = tools->folder / std::string(kDiskImageToolName);
    volumes = tools->volumes.string();
    const char* path = std::getenv("PATH");
    tool_environment.emplace_back("PATH", path_with_tools(tools->folder, path ? path : ""));
  }
  auto attached = run_child({.argv = {mount_tool->string(), "attach", "-nobrowse", "-readonly", *installer},
                             .environment = tool_environment,
                             .timeout = updater_limits().image_attach,
                             .stop = ctx.stop});
  if (!attached) return std::unexpected(fmt::format("Failed to execute hdiutil attach: {}", attached.error()));
  // Tested before the exit status so that a timeout gets its own message. The limit is rounded up
  // to whole seconds: 1500 ms reads "2 s".
  if (attached->timed_out)
    return std::unexpected(fmt::format("hdiutil failed to mount update: no answer within {} s",
                                       std::chrono::ceil<std::chrono::seconds>(updater_limits().image_attach).count()));
  if (!attached->succeeded())
    return std::unexpected(fmt::format("hdiutil failed to mount update: {}", utf8_lossy(attached->err)));

  HandOff hand_off;
  hand_off.pid = pid;
  hand_off.mount_point = mount_point_from(attached->out, volumes);
  // Must be set before source_bundle_in, which looks for a bundle to match this one's name.
  hand_off.destination_bundle = destination_bundle_for(running_executable());
  auto source = source_bundle_in(hand_off.mount_point, hand_off.destination_bundle);
  if (!source) {
    // Nothing was copied and the running bundle stays; the refused image is not left attached.
    (void)run_child({.argv = {mount_tool->string(), "detach", hand_off.mount_point.string(), "-force"},
                     .environment = tool_environment,
                     .timeout = kDetachTimeout,
                     .stop = ctx.stop});
    return std::unexpected(fmt::format("Update cannot be installed: {}", source.error()));
  }
  hand_off.source_bundle = *source;

  const auto script_path = hand_off_script_path(pid);
  if (auto written = write_hand_off_script(script_path, hand_off_script(hand_off)); !written)
    return std::unexpected(fmt::format("Failed to write update script: {}", written.error()));
  // The relaunched bundle becomes the one instance even if the bus has not yet seen this one end.
  release_single_instance();
  if (auto started = spawn_detached_inheriting({"/bin/sh", script_path.string()}, tool_environment); !started)
    return std::unexpected(fmt::format("Failed to spawn updater script: {}", started.error()));
  // The script polls for this process and copies nothing until it has gone, so the exit is what
  // starts the swap.
  exit_process(0);
}

}  // namespace zamrel
