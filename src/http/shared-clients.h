// The process-wide HTTP clients: HTTP_CLIENT (web service and storage uploads), B2_HTTP_CLIENT
// (uploads to the B2 store) and DOWNLOAD_HTTP_CLIENT (media downloads). Each is built on first
// use by exactly one caller while others wait, and never rebuilt once built.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/clients.h"

namespace zamrel {

// The shared clients. A failed build prints "Failed to create … HTTP client: <error>" on stderr,
// leaves the slot empty for the next caller to try again and answers that text.
std::expected<std::shared_ptr<const Client>, std::string> get_http_client();
std::expected<std::shared_ptr<const Client>, std::string> get_b2_http_client();
std::expected<std::shared_ptr<const Client>, std::string> get_download_http_client();

// True when the URL text contains the first of kB2HostMarkers, or else the second
// (plain, case-sensitive substring tests over the whole text).
bool is_b2_url(std::string_view url);

// The B2 store's domain and the host-name prefix of its regional S3-compatible endpoint.
inline constexpr std::array<std::string_view, 2> kB2HostMarkers{"backblazeb2.com", "s3.us-west-004"};

// Which of the shared clients; used by the hooks below.
enum class SharedClient { Http, B2, Download };

// The settings the next build of that shared client will use (its defaults until replaced).
ClientSettings shared_client_settings(SharedClient which);
// Replaces the settings of a shared client that has not been built yet (tests inject short time
// limits this way). Returns false, changing nothing, once the client is built.
bool set_shared_client_settings(SharedClient which, ClientSettings settings);
// Called at the start of every build of a shared client; a returned text fails that build with
// it, as the client's error. Null removes the hook. For tests of the build step.
void set_shared_client_build_hook(std::function<std::optional<std::string>(SharedClient)> hook);

}  // namespace zamrel
