#include "state/app-state.h"

namespace zamrel {

AppState& app_state() {
  // Never destroyed: tasks may still use it while the process ends.
  static AppState* state = new AppState();
  return *state;
}

}  // namespace zamrel
