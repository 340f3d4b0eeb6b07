// Turning file-system and network bytes into text: every byte sequence that is not valid UTF-8
// becomes U+FFFD, one for each maximal invalid subpart ("\xE2\x82A" gives U+FFFD then "A").
#pragma once

#include <string>
#include <string_view>

namespace zamrel {

std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The length of the valid UTF-8 character that starts at bytes[at] (within `bytes`); 0 when none does.
std::size_t utf8_character_length(std::string_view bytes, std::size_t at);

}  // namespace zamrel
