// The installation hand-off: what is read from the mounted disk image and the running bundle,
// and the shell script that swaps the bundles once this process has ended.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zamrel {

inline constexpr std::string_view kDefaultVolumesFolder = "/Volumes";
inline constexpr std::string_view kDefaultVolumeName = "Zamrel";
inline constexpr std::string_view kDefaultSourceBundleName = "Zamrel.app";
inline constexpr std::string_view kDefaultDestinationBundle = "/Applications/Zamrel.app";

struct HandOff {
  pid_t pid = 0;
  std::filesystem::path mount_point;
  std::filesystem::path source_bundle;
  std::filesystem::path destination_bundle;
};

// Where the mount tool puts images ("/Volumes"). Tests point it at a folder of their own, as a
// scripted mount tool cannot mount anything there.
std::string volumes_folder();
void set_volumes_folder(std::string folder);

// The mount tool's output: from the first "<volumes folder>/" to the end of its line, trimmed;
// "<volumes folder>/Zamrel" when no line has it.
std::filesystem::path mount_point_from(std::string_view attach_output);
// The same with the folder of the mount tool that ran (another than the default for ours).
std::filesystem::path mount_point_from(std::string_view attach_output, const std::string& volumes);

// The bundle of the mounted image that replaces `destination_bundle` (see bundle_in_image), else
// "<mount point>/Zamrel.app". Whichever it is, its links are judged before anything is copied;
// an image that offers no bundle that can be installed as it is gives the reason.
std::expected<std::filesystem::path, std::string> source_bundle_in(const std::filesystem::path& mount_point,
                                                                   const std::filesystem::path& destination_bundle);

// The nearest folder named "*.app" above the executable, else "/Applications/Zamrel.app".
std::filesystem::path destination_bundle_for(const std::filesystem::path& executable);

// The text with every backslash, double quote, dollar sign and backquote escaped, so that the
// shell reads it literally between double quotes.
std::string quote_for_shell(std::string_view text);

std::string hand_off_script(const HandOff& hand_off);

// "<temporary folder>/zamrel_updater_<pid>.sh"
std::filesystem::path hand_off_script_path(pid_t pid);

// Writes the script as a new file (a file or link already at that name is removed first, never
// followed) with mode 0755.
std::expected<void, std::string> write_hand_off_script(const std::filesystem::path& path, std::string_view text);

}  // namespace zamrel
