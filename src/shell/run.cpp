#include "shell/run.h"

#include <cstdio>
#include <cstdlib>

namespace zamrel {

void run(int, char**) {
  std::fputs("the window is not built yet\n", stderr);
  std::_Exit(101);
}

}  // namespace zamrel
