// Process-wide storage of the self-update's time limits.
#include "updater/updater-limits.h"

#include <mutex>

namespace zamrel {
namespace {

// Allocated on first use and never deleted, so code still running during static destruction can
// lock it.
std::mutex& limits_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Hands out a reference, so callers hold limits_mutex for as long as they use it.
UpdaterLimits& current_limits() {
  static auto* limits = new UpdaterLimits();
  return *limits;
}

}  // namespace

UpdaterLimits updater_limits() {
  std::lock_guard lock(limits_mutex());
  return current_limits();
}

void set_updater_limits(const UpdaterLimits& limits) {
  std::lock_guard lock(limits_mutex());
  current_limits() = limits;
}

}  // namespace zamrel
