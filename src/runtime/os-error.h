// The I/O layer's description of an operating-system error: its message, then " (os error N)".
#pragma once

#include <string>

namespace zamrel {

std::string os_error_text(int error_number);

}  // namespace zamrel
