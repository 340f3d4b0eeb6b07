// Opening an address with the desktop's default handler (the browser, the mail program, ...).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zamrel {

using UriOpener = std::function<std::expected<void, std::string>(std::string_view uri)>;

// Hands the address to the default handler and does not wait for it.
std::expected<void, std::string> open_uri(std::string_view uri);

// Tests install an opener that records instead of starting a browser; an empty one restores the
// desktop's.
void set_uri_opener(UriOpener opener);

}  // namespace zamrel
