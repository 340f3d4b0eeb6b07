// The allow-list of the shell's own commands: which "plugin:<plugin>|<command>" keys a page of the
// window may call, from which origin and which window. Compiled in, built once, read-only afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zamrel {

// The origin of one call: the front end served by the shell itself, or any other page.
struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the full address of the calling page when remote

  static CallOrigin local() { return {}; }
  static CallOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
  bool is_local() const { return kind == Kind::Local; }
};

// The shell's embedded-asset origin; only pages below it are local.
inline constexpr std::string_view kLocalOrigin = "zamrel://localhost";
// Local when the address is the embedded origin or lies below it; every other address is remote.
CallOrigin call_origin_of(std::string_view page_url);

// One resolved entry of the allow-list.
struct CommandGrant {
  CallOrigin::Kind origin = CallOrigin::Kind::Local;
  std::string remote_url_pattern;  // wildcard pattern, only for a remote grant
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope_ref;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Scope entries (allowed and denied) of one scope reference or plugin. No grant here has any.
struct ScopeEntries {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

class PermissionAuthority {
 public:
  PermissionAuthority(GrantTable allowed, GrantTable denied, bool checks_app_commands = false);

  // The grants of `key` that match the caller, or nothing. Takes the mutex for the lookup only.
  std::optional<std::vector<CommandGrant>> resolve(std::string_view key, std::string_view window_label,
                                                   std::string_view webview_label, const CallOrigin& origin) const;

  bool checks_app_commands() const { return checks_app_commands_; }
  const GrantTable& allowed() const { return allowed_; }
  const GrantTable& denied() const { return denied_; }

 private:
  mutable std::mutex mutex_;
  GrantTable allowed_;
  GrantTable denied_;
  std::map<std::string, ScopeEntries, std::less<>> command_scopes_;
  std::map<std::string, ScopeEntries, std::less<>> global_scopes_;
  bool checks_app_commands_ = false;
};

// The keys granted to the window "main", as the page sends them, sorted.
std::span<const std::string_view> allowed_command_keys();

// The authority of this program: the keys above, each with one grant (local origin, window
// "main"), nothing denied, no scopes, application commands unchecked. Built on first use.
const PermissionAuthority& permission_authority();
PermissionAuthority make_permission_authority();

// Glob matching of a window or webview label: "*" any run, "?" any one character.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace zamrel
