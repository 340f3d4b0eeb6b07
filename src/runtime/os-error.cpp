/*
 * Turns an errno value into readable text that keeps the number, such as "(os error 2)".
 */
#include "runtime/os-error.h"

#include <cstring>

#include <fmt/format.h>

namespace zamrel {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace zamrel
