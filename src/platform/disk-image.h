// The disk-image tool's stand-in: "attach" unpacks an ISO 9660 image (as genisoimage makes them,
// Rock Ridge modes kept) into a private folder named after the image's volume, and "detach"
// removes such a folder again. Nothing in an image may reach outside the folder it lands in.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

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

// The command line "attach [-options] <image>" or "detach <mount point> [-force]": prints the
// mount point on a line of its own, or "hdiutil: <verb> failed - <reason>" on standard error.
int run_disk_image_tool(std::span<const std::string> args, const std::filesystem::path& volumes);

}  // namespace zamrel
