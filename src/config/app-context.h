// The application context: the compiled-in configuration, the package information, the asset
// provider over the embedded front end and the permission authority, built once at start-up on
// the context thread and read-only afterwards.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/app-config.h"
#include "config/front-end-assets.h"
#include "config/permissions.h"

namespace zamrel {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::string_view crate_name = "app";
};

struct DevServer {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  std::string path;
};

struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view identifier = kIdentifier;
  WindowConfig window = kMainWindow;
  PackageInfo package;
  DevServer dev_server;
  AssetProvider assets;
  const PermissionAuthority* permissions = nullptr;
};

// Parses "major.minor.patch" with no pre-release or build part.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);
// Parses "scheme://host:port/path".
std::expected<DevServer, std::string> parse_dev_server(std::string_view url);

// Moves the asset table into the context's provider; fails only when a compiled-in value does
// not parse.
std::expected<AppContext, std::string> build_app_context(FrontEndAssets assets);

}  // namespace zamrel
