// Turning a storage or web-service answer into the words of an error text: the status with its
// standard reason phrase, and the start of the body decoded by the charset the answer declares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zamrel {

// "403 Forbidden", "503 Service Unavailable"; "<unknown status code>" after codes without a phrase.
std::string upload_status_text(long status);

// The body as UTF-8 text (the charset of `content_type`, UTF-8 when none is declared or known;
// undecodable bytes become U+FFFD), cut to at most `max_bytes` without splitting a character.
std::string body_text_prefix(std::string_view body, const std::optional<std::string>& content_type,
                             std::size_t max_bytes);

}  // namespace zamrel
