// Building the application context from the compiled-in values.
#include "config/app-context.h"

#include <charconv>

namespace zamrel {
namespace {

// Accepts plain decimal digits that fill the whole text. A sign, a space or trailing characters
// fail, as do an empty text and a value too large for unsigned. "0" is valid but "08" is not,
// because of its leading zero.
std::expected<unsigned, std::string> number(std::string_view text, std::string_view what) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0'))
    return std::unexpected("invalid " + std::string(what) + " \"" + std::string(text) + "\"");
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  auto first = text.find('.');
  // A missing first dot is carried over as npos, so the single test below covers both "2" and
  // "2.0".
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected("invalid version \"" + std::string(text) + "\"");
  auto major = number(text.substr(0, first), "major version");
  auto minor = number(text.substr(first + 1, second - first - 1), "minor version");
  auto patch = number(text.substr(second + 1), "patch version");
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  return SemanticVersion{*major, *minor, *patch};
}

std::expected<DevServer, std::string> parse_dev_server(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return std::unexpected("invalid development server address \"" + std::string(url) + "\"");
  DevServer server;
  server.scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  server.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  auto colon = authority.rfind(':');
  server.host = authority.substr(0, colon);
  if (server.host.empty()) return std::unexpected("invalid development server address \"" + std::string(url) + "\"");
  if (colon != std::string_view::npos) {
    auto port = number(authority.substr(colon + 1), "port");
    // `number` bounds the value only by the size of unsigned, so the port range is checked here. A
    // colon with nothing after it also fails.
    if (!port || *port > 65535)
      return std::unexpected("invalid development server port in \"" + std::string(url) + "\"");
    server.port = *port;
  } else {
    // No port given: https gets 443, and every other scheme gets 80.
    server.port = server.scheme == "https" ? 443 : 80;
  }
  return server;
}

std::expected<AppContext, std::string> build_app_context(FrontEndAssets assets) {
  AppContext context;
  // Both compiled-in texts are parsed before the context is filled, so a failure returns its error
  // text and no half-built context.
  auto version = parse_version(kVersion);
  if (!version) return std::unexpected(version.error());
  auto dev_server = parse_dev_server(kDevServerUrl);
  if (!dev_server) return std::unexpected(dev_server.error());
  context.package = PackageInfo{kProductName, *version};
  context.dev_server = std::move(*dev_server);
  context.assets = AssetProvider(assets);
  // The context keeps a bare pointer and does not own the authority, which must outlive it.
  context.permissions = &permission_authority();
  return context;
}

}  // namespace zamrel
