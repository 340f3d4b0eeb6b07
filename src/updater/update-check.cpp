// check_for_update: fetch the release manifest from the API address, falling back to the web
// site's copy, and tell the page whether its release is newer than the running version.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "http/clients.h"
#include "updater/commands.h"
#include "updater/installer-download.h"
#include "updater/release-manifest.h"
#include "updater/updater-limits.h"

namespace zamrel {
namespace {

// Release notes are short; anything larger than this is not a manifest.
constexpr std::size_t kManifestMaxBytes = 1024 * 1024;

// Stops a request when its whole time is up; the client's own limits only bound silences.
class RequestDeadline {
 public:
  explicit RequestDeadline(std::chrono::milliseconds limit)
      : timer_([this, limit](std::stop_token cancelled) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, cancelled, limit, [] { return false; });
          if (!cancelled.stop_requested()) {
            expired_ = true;
            source_.request_stop();
          }
        }) {}

  std::stop_token token() const { return source_.get_token(); }
  bool expired() const { return expired_; }

 private:
  std::stop_source source_;
  std::atomic<bool> expired_{false};
  std::jthread timer_;  // last: stopped and joined before the rest goes away
};

struct FetchOutcome {
  std::optional<long> status;  // set once a response head arrived
  std::string body;
  std::optional<std::string> error;
};

// One GET within the manifest limit. A head outside 2xx ends the request at once: its body is
// never a manifest, and the caller goes by the status alone.
FetchOutcome fetch_manifest(const Client& client, const std::string& url, std::chrono::milliseconds limit) {
  FetchOutcome outcome;
  RequestDeadline deadline(limit);
  Request request;
  request.url = url;
  request.stop = deadline.token();
  bool too_large = false;
  Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    outcome.status = head.status;
    return head.status >= 200 && head.status <= 299;
  };
  handlers.on_body = [&](std::string_view piece) {
    if (outcome.body.size() + piece.size() > kManifestMaxBytes) {
      too_large = true;
      return false;
    }
    outcome.body.append(piece);
    return true;
  };
  auto sent = client.send(request, handlers);
  if (sent) {
    outcome.status = sent->status;
  } else if (deadline.expired()) {
    outcome.error = "operation timed out";
  } else if (too_large) {
    outcome.error = "response body too large";
  } else {
    outcome.error = sent.error().message;
  }
  return outcome;
}

}  // namespace

CommandResult check_for_update(CommandContext& ctx) {
  ArgReader args(ctx);
  auto api_url = args.required<std::string>("apiUrl");
  if (!api_url) return std::unexpected(api_url.error());
  auto current_version = args.required<std::string>("currentVersion");
  if (!current_version) return std::unexpected(current_version.error());

  const ManifestAddresses addresses = derive_manifest_addresses(*api_url);
  const auto limit = updater_limits().manifest_request;

  std::optional<Client> client;
  try {
    client.emplace(ClientSettings{.connect_timeout = limit, .read_timeout = limit});
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to build HTTP client: {}", e.what()));
  }

  FetchOutcome used = fetch_manifest(*client, addresses.primary, limit);
  const bool primary_answered = used.status && *used.status >= 200 && *used.status <= 299;
  if (!primary_answered) {
    // A failing primary is never reported on its own: the web site's copy decides. Its status is
    // what the page needs to hear when that copy is missing too, not a parse error of an error page.
    used = fetch_manifest(*client, addresses.fallback, limit);
    if (used.status && (*used.status < 200 || *used.status > 299))
      return std::unexpected(fmt::format("Failed to fetch update manifest: HTTP {}", status_with_reason(*used.status)));
    if (used.error && !used.status)
      return std::unexpected(fmt::format("Failed to fetch update manifest: {}", *used.error));
  }
  if (used.error) return std::unexpected(fmt::format("Failed to read update manifest response: {}", *used.error));

  auto manifest = parse_release_manifest(used.body);
  if (!manifest) return std::unexpected(fmt::format("Failed to parse update manifest JSON: {}", manifest.error()));
  return to_json(build_update_info(*manifest, *current_version, addresses));
}

}  // namespace zamrel
