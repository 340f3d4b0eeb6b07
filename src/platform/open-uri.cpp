// GIO's default-handler launch first; xdg-open when GIO knows no handler (a bare session with no
// desktop database still has xdg-open's own rules).
#include "platform/open-uri.h"

#include <gio/gio.h>

#include <mutex>

#include "runtime/child-process.h"

namespace zamrel {
namespace {

std::mutex& opener_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
UriOpener& installed_opener() {
  static auto* opener = new UriOpener();
  return *opener;
}

std::expected<void, std::string> open_with_desktop(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string reason = error ? error->message : "no handler";
  if (error) g_error_free(error);
  if (auto xdg_open = find_program("xdg-open")) {
    // The address is one argument of an argument vector, never a shell word; it cannot start
    // with "-" because it starts with its scheme.
    if (auto started = spawn_detached({xdg_open->string(), text}); started) return {};
  }
  return std::unexpected(reason);
}

}  // namespace

std::expected<void, std::string> open_uri(std::string_view uri) {
  UriOpener opener;
  {
    std::lock_guard lock(opener_mutex());
    opener = installed_opener();
  }
  return opener ? opener(uri) : open_with_desktop(uri);
}

void set_uri_opener(UriOpener opener) {
  std::lock_guard lock(opener_mutex());
  installed_opener() = std::move(opener);
}

}  // namespace zamrel
