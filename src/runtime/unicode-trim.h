// Trimming white space (the Unicode White_Space characters) from both ends of a UTF-8 text, as
// version texts and expected digests are read.
#pragma once

#include <string_view>

namespace zamrel {

std::string_view trim_unicode_space(std::string_view text);

}  // namespace zamrel
