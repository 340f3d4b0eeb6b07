// Abandoning a chunked-upload session on the web service, trying each configured base URL in turn
// until one answers with something other than a passing overload. The session token goes into
// the Authorization header only; neither it nor any URL or argument reaches the log.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "http/clients.h"
#include "http/shared-clients.h"
#include "runtime/ascii.h"
#include "runtime/logging.h"
#include "uploads/chunk-upload.h"
#include "uploads/commands.h"
#include "uploads/response-text.h"

namespace zamrel {
namespace {

constexpr std::string_view kAbortPath = "/api/videos/chunked-upload/abort";
constexpr std::size_t kLoggedBodyBytes = 300;
constexpr std::size_t kBodyReadBytes = 4096;

// Statuses that say "try elsewhere" rather than "this is the answer".
bool is_passing_failure(long status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

std::vector<std::string> abort_bases(const std::string& api_url,
                                     const std::optional<std::vector<std::string>>& api_urls) {
  std::vector<std::string> given = api_urls && !api_urls->empty() ? *api_urls : std::vector<std::string>{api_url};
  std::vector<std::string> bases;
  for (auto& base : given) {
    if (trim(base, kAsciiWhitespace).empty()) continue;
    // Only repeats next to each other are dropped, compared as given.
    if (!bases.empty() && bases.back() == base) continue;
    bases.push_back(std::move(base));
  }
  return bases;
}

}  // namespace

CommandResult abort_upload(CommandContext& ctx) {
  ArgReader args(ctx);
  auto upload_id = args.required<std::string>("uploadId");
  if (!upload_id) return std::unexpected(upload_id.error());
  auto api_url = args.required<std::string>("apiUrl");
  if (!api_url) return std::unexpected(api_url.error());
  auto api_urls = args.optional<std::vector<std::string>>("apiUrls");
  if (!api_urls) return std::unexpected(api_urls.error());
  auto session_token = args.required<std::string>("sessionToken");
  if (!session_token) return std::unexpected(session_token.error());

  auto client = get_http_client();
  if (!client) return std::unexpected(client.error());
  const auto bases = abort_bases(*api_url, *api_urls);
  if (bases.empty()) return std::unexpected(std::string("No abort endpoint configured"));
  // A token with a line break would smuggle headers into the request.
  if (!is_valid_header_value(*session_token))
    return std::unexpected(std::string("Abort request failed: invalid header value for Authorization"));

  Json body = Json::object();
  body["uploadId"] = *upload_id;
  const std::string payload = body.dump();

  for (std::size_t i = 0; i < bases.size(); ++i) {
    const bool last = i + 1 == bases.size();
    std::string_view base = trim(bases[i], kAsciiWhitespace);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);

    Request request;
    request.method = "POST";
    request.url = fmt::format("{}{}", base, kAbortPath);
    request.headers = {{"Authorization", fmt::format("Bearer {}", *session_token)},
                       {"Content-Type", "application/json"}};
    request.body_size = payload.size();
    std::size_t sent = 0;
    request.body_reader = [&](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
      const std::size_t n = std::min(capacity, payload.size() - sent);
      payload.copy(buffer, n, sent);
      sent += n;
      return n;
    };

    ResponseHead head;
    bool head_seen = false;
    std::string answer_body;
    Handlers handlers;
    handlers.on_head = [&](const ResponseHead& h) {
      head = h;
      head_seen = true;
      // The body of a success is not read at all.
      return !(h.status >= 200 && h.status <= 299);
    };
    handlers.on_body = [&](std::string_view piece) {
      answer_body.append(piece.substr(0, kBodyReadBytes - std::min(answer_body.size(), kBodyReadBytes)));
      return answer_body.size() < kBodyReadBytes;
    };
    auto result = (*client)->send(request, handlers);
    if (!head_seen) {
      if (!last) continue;
      return std::unexpected(fmt::format("Abort request failed: {}", result ? "no response" : result.error().message));
    }
    if (head.status >= 200 && head.status <= 299) return Json(true);
    if (is_passing_failure(head.status) && !last) continue;
    if (!result && result.error().kind != ErrorKind::Rejected) answer_body.clear();
    // The upload id stays out of the log with every other command argument.
    logger("app_lib")->warn("[abort_upload] server returned {} for the upload session: {}",
                            upload_status_text(head.status),
                            body_text_prefix(answer_body, head.header("Content-Type"), kLoggedBodyBytes));
    return Json(true);
  }
  return std::unexpected(std::string("No abort endpoint configured"));
}

}  // namespace zamrel
