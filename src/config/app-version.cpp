// The application version. A file of its own: a build that compiles it with another
// ZAMREL_VERSION and links it directly gets that version in place of the library's.
#include "config/app-config.h"

#ifndef ZAMREL_VERSION
#define ZAMREL_VERSION "2.0.8"
#endif

namespace zamrel {

constinit const std::string_view kVersion = ZAMREL_VERSION;

}  // namespace zamrel
