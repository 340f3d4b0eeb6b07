// The process entry: everything happens in the shell's run(), unless the process was started as
// one of the desktop-tool stand-ins (platform/desktop-tools.h).
#include <cstdio>
#include <cstdlib>

#include "platform/desktop-tools.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  if (auto code = zamrel::run_as_desktop_tool(argc, argv)) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  zamrel::run(argc, argv);
}
