// The time limits of the self-update's network requests, kept in one place so that tests can
// shorten them instead of waiting for minutes.
#pragma once

#include <chrono>

namespace zamrel {

struct UpdaterLimits {
  // Whole request, from connecting to the last byte of the body, per manifest address.
  std::chrono::milliseconds manifest_request{10'000};
  // Longest silence while the installer downloads: before the response head and between pieces
  // of its body. A slow download that keeps delivering is never cut off.
  std::chrono::milliseconds installer_inactivity{300'000};
};

UpdaterLimits updater_limits();
void set_updater_limits(const UpdaterLimits& limits);

}  // namespace zamrel
