// Which proxy a request goes through: the environment's proxy variables where they are set, else
// the desktop's proxy settings, asked of GIO's default resolver for each request (each hop of a
// redirect is a request of its own). no_proxy and NO_PROXY are left to curl, which applies them to
// whichever proxy was chosen.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zamrel {

// The proxy chosen for a request and where it was set, so that a request that cannot reach it
// can say so.
struct ProxyChoice {
  // The proxy to set on curl; nothing where curl reads it from the environment variable itself.
  std::optional<std::string> curl_proxy;
  // The proxy as it was set, credentials included: never shown as it is.
  std::string proxy;
  // Where it was set: "the desktop's proxy settings" or "the environment variable http_proxy".
  std::string source;
};

// The proxy of a request to `origin` ("scheme://host:port/"), or nothing for a direct request:
// where a variable of the environment covers the scheme, the proxy curl takes from it; else the
// desktop's, nothing where it says "direct://" or cannot answer. A stop request ends the lookup.
std::optional<ProxyChoice> choose_proxy(std::string_view origin, std::stop_token stop = {});

// One of GIO's proxy URIs in the form curl takes it; nothing for a kind of proxy curl lacks.
std::optional<std::string> curl_proxy_of(std::string_view gio_proxy);

// Where a proxy text points as curl reads it: the scheme is optional, "user:password@" is left
// out, and without a port curl's default applies (443 for an https proxy, else 1080).
struct ProxyEndpoint {
  std::string host;            // as written, brackets of an IPv6 address included
  std::string port;            // as written, or curl's default
  std::optional<long> number;  // the port, when it is one a connection can use (1 to 65535)
  std::string text() const;    // "host:port"
};
ProxyEndpoint proxy_endpoint(std::string_view proxy);

// The text of a request that could not reach its proxy (`resolving`: not even find its address):
// "proxy connection failed: could not reach the proxy {host:port} set in {source} ({reason})",
// or, for a port no connection can use, "proxy connection failed: the proxy {host:port} set in
// {source} has an invalid port (ports run from 1 to 65535)". Never the proxy's credentials.
std::string proxy_failure_text(const ProxyChoice& choice, bool resolving, std::string_view reason);

}  // namespace zamrel
