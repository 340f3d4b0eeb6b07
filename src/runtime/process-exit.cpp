// The steps run before the process ends, kept in a list that is never destroyed: the process ends with
// _exit, under tasks that may still be running.
#include "runtime/process-exit.h"

#include <mutex>
#include <vector>

#include "runtime/logging.h"

namespace zamrel {
namespace {

struct ExitSteps {
  std::mutex mutex;
  std::vector<void (*)()> steps;
  bool ran = false;
};

ExitSteps& exit_steps() {
  static auto* steps = new ExitSteps();
  return *steps;
}

}  // namespace

void on_process_exit(void (*step)()) {
  std::lock_guard lock(exit_steps().mutex);
  exit_steps().steps.push_back(step);
}

void prepare_process_exit() {
  std::vector<void (*)()> steps;
  {
    std::lock_guard lock(exit_steps().mutex);
    if (!exit_steps().ran) steps = exit_steps().steps;
    exit_steps().ran = true;
  }
  for (auto* step : steps) step();
  flush_logs();
}

}  // namespace zamrel
