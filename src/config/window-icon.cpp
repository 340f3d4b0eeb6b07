// The pixels come from tools/make-icons.py, which also draws the bundle's icon files.
#include "config/window-icon.h"

namespace zamrel {

const std::array<std::uint8_t, kWindowIconSize* kWindowIconSize* 4> kWindowIconPixels = {
#include "config/window-icon-pixels.inc"
};

}  // namespace zamrel
