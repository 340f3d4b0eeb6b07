// The application as its next release: the same core under a newer version, started with
// automation allowed, so that the update test can still drive it after the hand-off has
// relaunched it (a relaunch passes no arguments).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/desktop-tools.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  if (auto code = zamrel::run_as_desktop_tool(argc, argv)) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  std::vector<char*> args(argv, argv + argc);
  static char automation[] = "--automation";
  args.push_back(automation);
  args.push_back(nullptr);
  zamrel::run(argc + 1, args.data());
}
