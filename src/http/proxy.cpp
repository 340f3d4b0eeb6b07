// The proxy of a request: the environment first, as curl reads it, then GIO's default proxy
// resolver, which is the desktop's proxy settings (GNOME's, or libproxy's reading of the desktop).
#include "http/proxy.h"

#include <gio/gio.h>

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include <fmt/format.h>

#include "runtime/ascii.h"

namespace zamrel {
namespace {

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct StrvDeleter {
  void operator()(gchar** list) const { g_strfreev(list); }
};

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

constexpr std::string_view kDesktopSource = "the desktop's proxy settings";

// A proxy of the environment, under the variable's own name.
ProxyChoice from_environment(const char* name, bool set_on_curl) {
  std::string value = std::getenv(name);
  return ProxyChoice{.curl_proxy = set_on_curl ? std::optional<std::string>(value) : std::nullopt,
                     .proxy = value,
                     .source = fmt::format("the environment variable {}", name)};
}

// The first of these variables that is set.
const char* first_set(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (is_set(name)) return name;
  return nullptr;
}

// The desktop's answer: its first proxy curl can use, nothing for "direct://" or no answer.
std::optional<ProxyChoice> desktop_proxy(std::string_view origin, std::stop_token stop) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return std::nullopt;
  std::unique_ptr<GCancellable, ObjectDeleter> cancellable(g_cancellable_new());
  std::stop_callback cancel(stop, [raw = cancellable.get()] { g_cancellable_cancel(raw); });
  GError* error = nullptr;
  std::unique_ptr<gchar*, StrvDeleter> proxies(
      g_proxy_resolver_lookup(resolver, std::string(origin).c_str(), cancellable.get(), &error));
  // A resolver that cannot answer (a broken PAC script, say) leaves the request as it was before.
  if (!proxies) {
    g_clear_error(&error);
    return std::nullopt;
  }
  for (gchar** proxy = proxies.get(); *proxy; ++proxy) {
    if (std::string_view(*proxy) == "direct://") return std::nullopt;
    if (auto usable = curl_proxy_of(*proxy))
      return ProxyChoice{.curl_proxy = usable, .proxy = *usable, .source = std::string(kDesktopSource)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> curl_proxy_of(std::string_view gio_proxy) {
  // GIO's SOCKS 5 (and its "socks", which tries SOCKS 5 first) hands host names to the proxy to
  // resolve; curl does that with "socks5h".
  for (std::string_view scheme : {"socks://", "socks5://"})
    if (istarts_with(gio_proxy, scheme)) return "socks5h://" + std::string(gio_proxy.substr(scheme.size()));
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://"})
    if (istarts_with(gio_proxy, scheme)) return std::string(gio_proxy);
  return std::nullopt;
}

std::optional<ProxyChoice> choose_proxy(std::string_view origin, std::stop_token stop) {
  const bool https = istarts_with(origin, "https://");
  // The variables curl itself reads for the scheme, in its order.
  if (const char* name = https ? first_set({"https_proxy", "HTTPS_PROXY"}) : first_set({"http_proxy"}))
    return from_environment(name, false);
  // curl skips the upper-case HTTP_PROXY on purpose, against a header that a CGI program receives
  // under that name; a desktop program has no such header, so it counts here, before all_proxy.
  if (!https && is_set("HTTP_PROXY")) return from_environment("HTTP_PROXY", true);
  if (const char* name = first_set({"all_proxy", "ALL_PROXY"})) return from_environment(name, false);
  return desktop_proxy(origin, stop);
}

std::string ProxyEndpoint::text() const { return fmt::format("{}:{}", host, port); }

ProxyEndpoint proxy_endpoint(std::string_view proxy) {
  ProxyEndpoint endpoint;
  const auto scheme_end = proxy.find("://");
  const std::string_view scheme = scheme_end == std::string_view::npos ? "http" : proxy.substr(0, scheme_end);
  std::string_view rest = scheme_end == std::string_view::npos ? proxy : proxy.substr(scheme_end + 3);
  // Credentials end at the last "@", whatever they hold ("/" and "@" included), so none of them
  // can be taken for the host or the port.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // An IPv6 address keeps its brackets; the port follows the closing one.
  const auto host_end = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
  const auto colon = rest.find(':', host_end == std::string_view::npos ? 0 : host_end);
  endpoint.host = std::string(rest.substr(0, colon));
  std::string_view port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  if (port.empty()) port = iequals(scheme, "https") ? "443" : "1080";
  endpoint.port = std::string(port);
  long number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535) endpoint.number = number;
  return endpoint;
}

std::string proxy_failure_text(const ProxyChoice& choice, bool resolving, std::string_view reason) {
  const ProxyEndpoint endpoint = proxy_endpoint(choice.proxy);
  if (!endpoint.number)
    return fmt::format(
        "proxy connection failed: the proxy {} set in {} has an invalid port (ports run from 1 to 65535)",
        endpoint.text(), choice.source);
  return fmt::format("proxy connection failed: could not {} the proxy {} set in {} ({})",
                     resolving ? "resolve" : "reach", endpoint.text(), choice.source, reason);
}

}  // namespace zamrel
