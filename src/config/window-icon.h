// The default window icon compiled into the executable: the application icon at 32×32, 8-bit RGBA.
#pragma once

#include <array>
#include <cstdint>

namespace zamrel {

inline constexpr int kWindowIconSize = 32;
extern const std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> kWindowIconPixels;

}  // namespace zamrel
