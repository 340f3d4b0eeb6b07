// Which proxy a request goes through: the environment's proxy variables where they are set, else
// the desktop's proxy settings, asked of GIO's default resolver for each request. no_proxy and
// NO_PROXY are left to curl, which applies them to whichever proxy was chosen.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zamrel {

// The proxy to set on curl for a request to `origin` ("scheme://host:port/"), or nothing where
// curl's own reading of the environment decides: where a variable of the environment covers the
// scheme, and where the desktop says "direct://" or cannot answer. A stop request ends the lookup.
std::optional<std::string> choose_proxy(std::string_view origin, std::stop_token stop = {});

// One of GIO's proxy URIs in the form curl takes it; nothing for a kind of proxy curl lacks.
std::optional<std::string> curl_proxy_of(std::string_view gio_proxy);

}  // namespace zamrel
