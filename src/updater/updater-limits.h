// The limits of the self-update's network requests and outside tools, kept in one place so that tests can shorten
// them instead of waiting for minutes or filling a disk.
#pragma once

#include <chrono>
#include <cstdint>

namespace zamrel {

struct UpdaterLimits {
  // Whole request, from connecting to the last byte of the body, per manifest address.
  std::chrono::milliseconds manifest_request{10'000};
  // Longest silence while the installer downloads: before the response head and between pieces
  // of its body. A slow download that keeps delivering is never cut off.
  std::chrono::milliseconds installer_inactivity{300'000};
  // Most bytes an installer may have, announced or not: a body that goes on without end must not
  // fill the cache folder's disk.
  std::uint64_t installer_max_bytes = std::uint64_t{2} << 30;
  // Longest wait for the disk-image tool to mount the installer: a tool that hangs must not keep
  // the update (and the quit that waits for it) waiting for ever.
  std::chrono::milliseconds image_attach{120'000};
};

UpdaterLimits updater_limits();
void set_updater_limits(const UpdaterLimits& limits);

}  // namespace zamrel
