// The proxy of a request: the environment first, as curl reads it, then GIO's default proxy
// resolver, which is the desktop's proxy settings (GNOME's, or libproxy's reading of the desktop).
#include "http/proxy.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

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

// The variables curl itself reads for a scheme, in its order.
bool environment_covers(bool https) {
  return https ? is_set("https_proxy") || is_set("HTTPS_PROXY") : is_set("http_proxy");
}

bool environment_has_all_proxy() { return is_set("all_proxy") || is_set("ALL_PROXY"); }

// The desktop's answer: its first proxy curl can use, nothing for "direct://" or no answer.
std::optional<std::string> desktop_proxy(std::string_view origin, std::stop_token stop) {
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
    if (auto usable = curl_proxy_of(*proxy)) return usable;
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

std::optional<std::string> choose_proxy(std::string_view origin, std::stop_token stop) {
  const bool https = istarts_with(origin, "https://");
  if (environment_covers(https)) return std::nullopt;
  // curl skips the upper-case HTTP_PROXY on purpose, against a header that a CGI program receives
  // under that name; a desktop program has no such header, so it counts here, before all_proxy.
  if (!https && is_set("HTTP_PROXY")) return std::string(std::getenv("HTTP_PROXY"));
  if (environment_has_all_proxy()) return std::nullopt;
  return desktop_proxy(origin, stop);
}

}  // namespace zamrel
