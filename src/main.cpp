// The process entry: everything happens in the shell's run(), unless the process was started as
// one of the desktop-tool stand-ins (platform/desktop-tools.h).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "platform/desktop-tools.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  if (auto code = zamrel::run_as_desktop_tool(argc, argv)) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  // Long texts (a saved queue of thousands of transfers, read once and written every few seconds)
  // live for one call: from a mebibyte on, each gets pages of its own that go back to the system when
  // it is freed, instead of staying with the allocator's arena of whichever thread freed it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  zamrel::run(argc, argv);
}
