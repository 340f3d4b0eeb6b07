// The compiled-in allow-list and the authority that answers, for every page call, whether the key,
// the calling window and the page's origin match a grant.
#include "config/permissions.h"

#include <algorithm>
#include <array>

namespace zamrel {
namespace {

// Grouped by plugin; every key gets the same single grant. "app|shell_version" reports the
// version of the native shell itself.
constexpr std::array<std::string_view, 118> kAllowedKeys = {
    // app (8)
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    // dialog (3)
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    // event (4)
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // fs (4)
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|read",
    "plugin:fs|write",
    // image (5)
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // notification (16)
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    // path (8)
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources (1)
    "plugin:resources|close",
    // shell (1)
    "plugin:shell|open",
    // tray (12)
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // webview (4)
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (30)
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// The kinds must be equal before anything else counts, so a local grant cannot serve a remote
// page, nor a remote grant the shell's own front end. For a local call that is the whole test and
// the URL pattern is not read. A remote call must also have its full address match the grant's
// pattern, and an empty pattern matches only an empty address.
bool origin_matches(const CommandGrant& grant, const CallOrigin& origin) {
  if (grant.origin != origin.kind) return false;
  return origin.is_local() || wildcard_match(grant.remote_url_pattern, origin.url);
}

// One matching label is enough, from either the webview list or the window list. An empty list
// matches nothing, so a grant with both lists empty can never be used. A grant without webview
// patterns is still reached through its window patterns.
bool caller_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  auto any = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const std::string& p) { return wildcard_match(p, label); });
  };
  return any(grant.webview_patterns, webview_label) || any(grant.window_patterns, window_label);
}

}  // namespace

CallOrigin call_origin_of(std::string_view page_url) {
  // Exactly the origin, or a path below it: "zamrel://localhost.example/" or
  // "zamrel://localhost@host/" must not pass for ours.
  if (page_url == kLocalOrigin) return CallOrigin::local();
  if (page_url.starts_with(kLocalOrigin) && page_url.size() > kLocalOrigin.size() &&
      page_url[kLocalOrigin.size()] == '/')
    return CallOrigin::local();
  // The whole address is kept, because origin_matches compares a remote grant's pattern with all
  // of it.
  return CallOrigin::remote(std::string(page_url));
}

// For the pattern "ma*n" and the text "main", "m" and "a" match directly, then the star is noted
// with an empty run at text position 2. "n" does not match "i", so the run grows to cover "i", and
// "n" then matches the last letter.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts with an empty run: the pattern moves past it while the text stays where it
      // is. mark remembers where that run ends.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character, and matching resumes just after
      // the star. Since mark only moves forward, the loop ends. Earlier stars need no second try,
      // as the latest one can absorb whatever they could have taken.
      p = star + 1;
      t = ++mark;
    } else {
      // Without a star to widen, a mismatch is final.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here. Stars left at the end stand for empty runs and were skipped, but any
  // other leftover means failure: "main?" does not match "main".
  return p == pattern.size();
}

PermissionAuthority::PermissionAuthority(GrantTable allowed, GrantTable denied, bool checks_app_commands)
    : allowed_(std::move(allowed)), denied_(std::move(denied)), checks_app_commands_(checks_app_commands) {}

// A denied key is refused for every caller, before its grants are looked at. Otherwise the grants
// listed under exactly this key are filtered by origin and caller. The matches are returned as
// copies, so they stay usable after the lock is released.
std::optional<std::vector<CommandGrant>> PermissionAuthority::resolve(std::string_view key,
                                                                      std::string_view window_label,
                                                                      std::string_view webview_label,
                                                                      const CallOrigin& origin) const {
  std::lock_guard lock(mutex_);
  if (denied_.contains(key)) return std::nullopt;
  auto found = allowed_.find(key);
  if (found == allowed_.end()) return std::nullopt;
  std::vector<CommandGrant> matching;
  for (const CommandGrant& grant : found->second)
    if (origin_matches(grant, origin) && caller_matches(grant, window_label, webview_label)) matching.push_back(grant);
  // No match is reported as nothing rather than as an empty list, so a result that is present
  // holds at least one grant.
  if (matching.empty()) return std::nullopt;
  return matching;
}

std::span<const std::string_view> allowed_command_keys() {
  // A copy is sorted, so the promised order does not depend on how the table above is grouped. The
  // static is built once, even with several threads calling, and lives until the program ends,
  // which keeps the returned span valid.
  static const auto kSorted = [] {
    auto keys = kAllowedKeys;
    std::ranges::sort(keys);
    return keys;
  }();
  return kSorted;
}

PermissionAuthority make_permission_authority() {
  GrantTable allowed;
  // The grant leaves its origin at the default, local, and has no webview patterns, so the window
  // label alone decides. The table's size is written out: when a key is removed the number must
  // drop too, or the unfilled slot would be granted here as an empty key.
  for (std::string_view key : kAllowedKeys)
    allowed.emplace(std::string(key), std::vector<CommandGrant>{CommandGrant{.window_patterns = {"main"}}});
  // The authority holds a mutex and so can be neither copied nor moved. It has to be returned as a
  // temporary, which is built directly in the caller's storage. A named local would not compile.
  return PermissionAuthority(std::move(allowed), GrantTable{}, false);
}

const PermissionAuthority& permission_authority() {
  // Leaked on purpose: page calls may still arrive while the process ends.
  static const auto* authority = new PermissionAuthority(make_permission_authority());
  return *authority;
}

}  // namespace zamrel
