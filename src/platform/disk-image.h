// The disk-image tool's stand-in: "attach" unpacks an ISO 9660 image (as genisoimage makes them,
// Rock Ridge modes kept) into a private folder named after the image's volume, and "detach"
// removes such a folder again. Nothing in an image may reach outside the folder it lands in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zamrel {

inline constexpr std::string_view kFallbackVolumeName = "Zamrel";

// The volume identifier of the image's primary volume descriptor, trailing blanks removed; the
// fallback when there is none or it cannot name a folder (empty, "." or "..", a "/" or a
// control character).
std::string disk_image_volume_name(const std::filesystem::path& image);

// Unpacks the image into "<volumes>/<volume name>" (" 1", " 2", … appended while that is taken)
// and answers that folder. An entry with an absolute path or a ".." component, a link whose
// target lies outside, or anything but files, folders and links refuses the whole image.
std::expected<std::filesystem::path, std::string> attach_disk_image(const std::filesystem::path& image,
                                                                    const std::filesystem::path& volumes);

// Removes a folder that attach_disk_image made: only a direct child of `volumes`.
std::expected<void, std::string> detach_disk_image(const std::filesystem::path& mount_point,
                                                   const std::filesystem::path& volumes);

// The application bundle of an attached image that is to replace the running bundle named
// `running_bundle_name`: the image's only "*.app" entry at its top, or of several the one of that
// name. Nothing when the image holds none or its top cannot be listed. Several and none of that
// name refuses the image: which one was meant cannot be told.
std::expected<std::optional<std::filesystem::path>, std::string> bundle_in_image(
    const std::filesystem::path& mount_point, std::string_view running_bundle_name);

// Whether a bundle can be copied into place as it is: it must not be a link itself, and every
// link inside must lead to a place inside it (relative, never climbing out, also through other
// links), since a copy keeps links as links and one leading out would run what nobody verified.
// What is no folder is never copied and passes.
std::expected<void, std::string> check_bundle_links(const std::filesystem::path& bundle);

// The command line "attach [-options] <image>" or "detach <mount point> [-force]": prints the
// mount point on a line of its own, or "hdiutil: <verb> failed - <reason>" on standard error.
int run_disk_image_tool(std::span<const std::string> args, const std::filesystem::path& volumes);

}  // namespace zamrel
