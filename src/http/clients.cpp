// The HTTP clients on libcurl. Each request runs its own multi loop so that the read time-out
// (no silence longer than the limit, whichever way the bytes go) and a stop request act at once;
// each client keeps its own pool of idle connections and shares DNS and TLS sessions. Redirects
// are followed here, hop by hop, so that each hop goes through the proxy chosen for its own host.
#include "http/clients.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "http/proxy.h"
#include "runtime/ascii.h"

namespace zamrel {
namespace {

using Clock = std::chrono::steady_clock;

// curl 7.88 cannot set the probe count itself; the socket option callback does.
constexpr int kKeepaliveProbes = 3;
constexpr long kSendBufferBytes = 256 * 1024;
constexpr long kMaxPollWaitMs = 1000;

// Header lines: optional white space before a value, and the line's own CR LF after it.
std::string_view trim_header_text(std::string_view text) {
  return trim_end(trim_start(text, kHttpWhitespace), kLineWhitespace);
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

void ensure_global_init() {
  static const CURLcode kGlobalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  // Thrown on purpose: the builder reports a failed build (the shared getters retry).
  if (kGlobalInit != CURLE_OK) throw std::runtime_error(curl_easy_strerror(kGlobalInit));
}

// curl's handles and strings, owned as descriptors are: released when they go out of scope.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

// The parsed URL, or null when curl cannot parse it.
UrlHandle parse_url(const char* url) {
  UrlHandle parsed(curl_url());
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) parsed.reset();
  return parsed;
}

// One part of a parsed URL, or null when it has none.
CurlString url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, flags);
  CurlString owned(text);
  if (code != CURLUE_OK) owned.reset();
  return owned;
}

const char* or_empty(const CurlString& text) { return text ? text.get() : ""; }

// "scheme://host:port" of a URL, lower case; the key under which its connection is pooled.
std::string host_key(const char* url) {
  const UrlHandle parsed = parse_url(url);
  if (!parsed) return {};
  const CurlString scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const CurlString host = url_part(parsed.get(), CURLUPART_HOST);
  const CurlString port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return ascii_lower(fmt::format("{}://{}:{}", or_empty(scheme), or_empty(host), or_empty(port)));
}

std::string host_of(const char* url) {
  const UrlHandle parsed = parse_url(url);
  if (!parsed) return {};
  return or_empty(url_part(parsed.get(), CURLUPART_HOST));
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One pooled connection slot: a multi handle keeps at most one live connection for its easy handle.
struct Channel {
  EasyHandle easy{curl_easy_init()};
  // The socket of the slot's connection while curl has one open (curl tells of each it opens and
  // closes), so that a transfer can see how much of what it wrote still waits in the socket. Asked
  // for its active socket, curl names none while a new connection's first transfer runs.
  curl_socket_t socket = CURL_SOCKET_BAD;
  MultiHandle multi{curl_multi_init()};  // declared last, so it goes first
  std::string key;
  Clock::time_point last_used;

  Channel() {
    if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 1L);
  }
};

int set_keepalive_probes(void* user, curl_socket_t fd, curlsocktype purpose) noexcept {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = kKeepaliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    static_cast<Channel*>(user)->socket = fd;
  }
  return CURL_SOCKOPT_OK;
}

int close_socket(void* user, curl_socket_t fd) noexcept {
  auto* channel = static_cast<Channel*>(user);
  if (channel->socket == fd) channel->socket = CURL_SOCKET_BAD;
  return ::close(fd);
}

// What one request's callbacks share with its loop.
struct Exchange {
  const Request* request = nullptr;
  const Handlers* handlers = nullptr;
  std::chrono::milliseconds read_timeout{};
  Clock::time_point deadline;
  ResponseHead current;
  ResponseHead final_head;
  bool head_delivered = false;
  // The answer is a redirect that will be followed: its head is not the caller's and its body is
  // read and dropped, so that the connection can serve again.
  bool redirected = false;
  bool rejected = false;
  bool reader_failed = false;
  bool timed_out = false;
  const curl_socket_t* socket = nullptr;  // the channel's
  std::uint64_t last_sent = 0;
  // The most of the request body the peer had taken at any look: what went out less what still
  // waits in the socket's queue, unsent or unacknowledged.
  std::uint64_t taken = 0;
  // What a callback threw; send() rethrows it once curl has returned.
  std::exception_ptr failure;

  bool deliver_head() {
    head_delivered = true;
    final_head = current;
    if (handlers->on_head && !handlers->on_head(final_head)) {
      rejected = true;
      return false;
    }
    return true;
  }
};

// Runs a callback's work on curl's behalf. An exception must not unwind through libcurl's C
// frames: it is kept in the exchange and `abort` is what curl gets, which ends the transfer.
template <typename Result, typename Work>
Result guarded(Exchange& ex, Result abort, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    ex.failure = std::current_exception();
    return abort;
  }
}

// The status line that starts each response (an interim or redirect one included).
void read_status_line(Exchange& ex, std::string_view line) {
  ex.current = ResponseHead{};
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view code = line.substr(space + 1, 3);
  long status = 0;
  std::from_chars(code.data(), code.data() + code.size(), status);
  ex.current.status = status;
}

// The blank line after a response's headers. False aborts the transfer.
bool end_of_head(Exchange& ex) {
  if (ex.current.status < 200) return true;  // an interim answer such as 100 Continue
  ex.deadline = Clock::now() + ex.read_timeout;
  if (ex.request->follow_redirects && is_redirect_status(ex.current.status) && ex.current.header("Location")) {
    ex.redirected = true;
    return true;
  }
  return ex.deliver_head();
}

// One header line as curl hands it over. False aborts the transfer.
bool read_header_line(Exchange& ex, std::string_view line) {
  if (ex.head_delivered || ex.redirected) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    read_status_line(ex, line);
    return true;
  }
  if (trim_header_text(line).empty()) return end_of_head(ex);
  if ((line.front() == ' ' || line.front() == '\t') && !ex.current.headers.empty()) {
    auto& value = ex.current.headers.back().second;
    value += ' ';
    value += trim_header_text(line);
    return true;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  ex.current.headers.emplace_back(std::string(trim_header_text(line.substr(0, colon))),
                                  std::string(trim_header_text(line.substr(colon + 1))));
  return true;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  return guarded<size_t>(ex, CURL_WRITEFUNC_ERROR, [&] { return read_header_line(ex, {data, total}) ? total : 0; });
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  return guarded<size_t>(ex, CURL_WRITEFUNC_ERROR, [&]() -> size_t {
    ex.deadline = Clock::now() + ex.read_timeout;
    if (ex.redirected) return total;
    if (!ex.head_delivered && !ex.deliver_head()) return 0;
    if (ex.handlers->on_body && !ex.handlers->on_body(std::string_view(data, total))) {
      ex.rejected = true;
      return 0;
    }
    return total;
  });
}

size_t on_body_read(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded<size_t>(ex, CURL_READFUNC_ABORT, [&]() -> size_t {
    if (!ex.request->body_reader) return 0;
    const auto wrote = ex.request->body_reader(buffer, size * count);
    if (!wrote) {
      ex.reader_failed = true;
      return CURL_READFUNC_ABORT;
    }
    return std::min(*wrote, size * count);
  });
}

// How many bytes written to a socket are still in its queue, unsent or not yet acknowledged by the
// peer; none when the socket cannot say.
std::optional<std::uint64_t> queued_bytes(curl_socket_t socket) {
  int queued = 0;
  if (socket == CURL_SOCKET_BAD || ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::uint64_t>(queued);
}

// Whether the peer has taken more of the request body than at the last look. Counted over what had
// gone out before this call, so that bytes written just now after a long wait for the body reader
// do not hide that silence.
bool peer_took_more(Exchange& ex) {
  if (ex.last_sent <= ex.taken) return false;
  const auto queued = ex.socket ? queued_bytes(*ex.socket) : std::nullopt;
  if (!queued) return false;
  const std::uint64_t taken = ex.last_sent > *queued ? ex.last_sent - *queued : 0;
  if (taken <= ex.taken) return false;
  ex.taken = taken;
  return true;
}

// The read limit is a limit of silence in both directions. A request body moves it as it goes out
// and as the peer takes it from the socket's queue (which can hold megabytes that drain slowly on a
// slow uplink), so a large chunk that goes out slowly but steadily is never cut off for its length;
// a peer that stops taking it, or a body reader that stops, ends the request at the limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded(ex, 1, [&] {
    if (ex.request->stop.stop_requested()) return 1;
    const auto now = Clock::now();
    if (peer_took_more(ex)) ex.deadline = now + ex.read_timeout;
    if (now >= ex.deadline) {
      ex.timed_out = true;
      return 1;
    }
    if (sent > 0 && static_cast<std::uint64_t>(sent) > ex.last_sent) {
      ex.last_sent = static_cast<std::uint64_t>(sent);
      ex.deadline = now + ex.read_timeout;
      if (ex.request->on_upload_progress) ex.request->on_upload_progress(ex.last_sent);
    }
    return 0;
  });
}

Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// curl's detailed text, unless it names the host or a URL; then its generic one.
std::string describe(CURLcode code, const char* detail, const std::vector<std::string>& hosts) {
  std::string text = detail && *detail ? std::string(trim_header_text(detail)) : std::string();
  bool safe = !text.empty() && text.find("://") == std::string::npos;
  for (const auto& host : hosts)
    if (safe && !host.empty() && text.find(host) != std::string::npos) safe = false;
  return safe ? text : std::string(curl_easy_strerror(code));
}

// Whether curl's text of a failed connection names the proxy as what it tried to reach ("Failed to
// connect to {host} port {port} after ..."): no_proxy may have sent the request past the proxy.
bool names_proxy(const char* detail, const ProxyChoice& proxy) {
  const ProxyEndpoint endpoint = proxy_endpoint(proxy.proxy);
  std::string_view host = endpoint.host;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  long port = 0;
  std::from_chars(endpoint.port.data(), endpoint.port.data() + endpoint.port.size(), port);
  return detail &&
         ascii_lower(detail).find(ascii_lower(fmt::format(" to {} port {} ", host, port))) != std::string::npos;
}

// `proxy`: the proxy the request was sent through, if any; a failure to reach it says so.
Error classify(CURLcode code, const char* detail, const std::vector<std::string>& hosts,
               const std::optional<ProxyChoice>& proxy) {
  const std::string text = describe(code, detail, hosts);
  if (proxy && (code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_COULDNT_CONNECT && names_proxy(detail, *proxy))))
    return make_error(ErrorKind::Connect,
                      proxy_failure_text(*proxy, code == CURLE_COULDNT_RESOLVE_PROXY, curl_easy_strerror(code)));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return make_error(ErrorKind::Timeout, "operation timed out");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(ErrorKind::Scheme, "URL scheme is not allowed (http and https only)");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return make_error(ErrorKind::Connect, fmt::format("dns error: {}", text));
    case CURLE_COULDNT_CONNECT: return make_error(ErrorKind::Connect, fmt::format("connection failed: {}", text));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED: return make_error(ErrorKind::Transport, fmt::format("tls error: {}", text));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return make_error(ErrorKind::Transport, fmt::format("connection error: {}", text));
    case CURLE_TOO_MANY_REDIRECTS: return make_error(ErrorKind::Transport, "too many redirects");
    default: return make_error(ErrorKind::Transport, text);
  }
}

// Why send() refuses a request before anything goes out.
std::optional<Error> refusal(const Request& request) {
  if (request.stop.stop_requested()) return make_error(ErrorKind::Aborted, "request aborted");
  if (!istarts_with(request.url, "http://") && !istarts_with(request.url, "https://"))
    return make_error(ErrorKind::Scheme, "URL scheme is not allowed (http and https only)");
  for (const auto& [name, value] : request.headers)
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
      return make_error(ErrorKind::Transport, "invalid request header");
  return std::nullopt;
}

bool append_line(SlistHandle& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();  // the same list, one entry longer (or its first entry)
  list.reset(grown);
  return true;
}

// The request's header lines as curl takes them (never empty); null when memory ran out.
SlistHandle header_list(const Headers& headers) {
  SlistHandle list;
  bool caller_expect = false;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Expect")) caller_expect = true;
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append_line(list, value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value))) return {};
  }
  // Bodies go out at once; waiting for "100 Continue" only adds a second per chunk.
  if (!caller_expect && !append_line(list, "Expect:")) return {};
  return list;
}

// Where the request goes and how: protocols, time-outs, keep-alive, pooling, buffers, and the
// proxy, which it answers.
std::optional<ProxyChoice> configure_connection(Channel& channel, const Request& request, const ClientSettings& s,
                                                CURLSH* share, char* detail) {
  CURL* easy = channel.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_idle.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_interval.count()));
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &set_keepalive_probes);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &channel);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &channel);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<long long>(s.pool_idle.count(), 1)));
  // Redirects are followed by send(), each hop a request of its own with its own proxy.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, s.receive_buffer_bytes);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
  // The resolver is told only "scheme://host:port/": a PAC script sees neither the path nor the
  // query, where signed URLs carry their secrets. Left unset, curl takes the proxy from the
  // environment.
  const std::string origin = host_key(request.url.c_str());
  std::optional<ProxyChoice> proxy = origin.empty() ? std::nullopt : choose_proxy(origin + "/", request.stop);
  if (proxy && proxy->curl_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, proxy->curl_proxy->c_str());
  return proxy;
}

// The header lines going out and the callbacks that carry the answer to the exchange.
void configure_exchange(CURL* easy, curl_slist* headers, Exchange& ex) {
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
}

// The method, and the request body pulled through the exchange when there is one.
void configure_method(CURL* easy, const Request& request, Exchange& ex) {
  const std::string& method = request.method;
  if (request.body_size) {
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_body_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &ex);
    const auto size = static_cast<curl_off_t>(*request.body_size);
    if (method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
      if (method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// How the transfer loop ended.
struct Outcome {
  std::optional<CURLcode> result;  // curl's, when it finished the transfer
  bool aborted = false;            // the stop token fired first
  bool timed_out = false;          // the read deadline passed first
};

CURLcode finished_result(CURLM* multi, CURL* easy) {
  std::optional<CURLcode> result;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  return result.value_or(CURLE_OK);
}

// Drives the transfer until curl finishes it, the stop token fires or the read deadline passes.
Outcome run_transfer(CURLM* multi, CURL* easy, const Exchange& ex) {
  const std::stop_token& stop = ex.request->stop;
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return Outcome{.result = CURLE_FAILED_INIT};
    if (running == 0) return Outcome{.result = finished_result(multi, easy)};
    if (stop.stop_requested()) return Outcome{.aborted = true};
    const auto now = Clock::now();
    if (now >= ex.deadline) return Outcome{.timed_out = true};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ex.deadline - now).count();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, kMaxPollWaitMs)), nullptr);
  }
}

// Where the transfer ended up, read before its slot goes back to the pool.
struct Landing {
  std::string key;                      // the pool key of the URL
  std::optional<std::string> redirect;  // where a redirect points, made absolute
};

Landing detach(Channel& channel, const std::string& key) {
  CURL* easy = channel.easy.get();
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  char* redirect = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
  Landing landing{.key = effective ? host_key(effective) : key,
                  .redirect = redirect ? std::optional<std::string>(redirect) : std::nullopt};
  // Removing an unfinished transfer closes its connection, so only clean ones return to the pool.
  curl_multi_remove_handle(channel.multi.get(), easy);
  // The header list and the error buffer belong to this call; the pooled handle keeps neither.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  return landing;
}

// One hop's answer: the final head, or the head of a redirect to follow and where it points.
struct HopAnswer {
  ResponseHead head;
  std::optional<std::string> location;
};

// The answer of a hop that ended without an exception. `hosts`: the host names of every hop so far.
std::expected<HopAnswer, Error> read_outcome(const Outcome& outcome, Exchange& ex, const char* detail,
                                             const Landing& landing, const std::vector<std::string>& hosts,
                                             const std::optional<ProxyChoice>& proxy) {
  if (outcome.aborted || (ex.request->stop.stop_requested() && outcome.result != CURLE_OK))
    return std::unexpected(make_error(ErrorKind::Aborted, "request aborted"));
  if (outcome.timed_out || ex.timed_out) return std::unexpected(make_error(ErrorKind::Timeout, "operation timed out"));
  if (ex.reader_failed) return std::unexpected(make_error(ErrorKind::Rejected, "request body could not be read"));
  if (ex.rejected) return std::unexpected(make_error(ErrorKind::Rejected, "request stopped by its handler"));
  // A redirect's head is whole once it is known; a break in its body, which nobody reads, changes nothing.
  if (ex.redirected && landing.redirect) return HopAnswer{ex.current, landing.redirect};
  if (*outcome.result != CURLE_OK) return std::unexpected(classify(*outcome.result, detail, hosts, proxy));
  if (!ex.head_delivered && !ex.deliver_head())
    return std::unexpected(make_error(ErrorKind::Rejected, "request stopped by its handler"));
  return HopAnswer{ex.final_head, std::nullopt};
}

// Whether a header carries credentials, which go only to the first URL's host, port and scheme.
bool is_credential_header(std::string_view name) { return iequals(name, "Authorization") || iequals(name, "Cookie"); }

// The next hop of a followed redirect, by the rules curl and browsers follow: a 303 turns every
// method but HEAD into a GET, a 301 or 302 turns a POST into a GET, each without the body; 307 and
// 308 keep the method and the body, which a streamed body cannot give a second time. The caller's
// headers go along, except credentials on a hop to another host, port or scheme than the first's.
std::expected<Request, Error> next_hop(const Request& first, const Request& hop, long status, std::string location) {
  Request next;
  next.url = std::move(location);
  next.stop = hop.stop;
  next.follow_redirects = true;
  const bool to_get =
      (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  next.method = to_get ? "GET" : hop.method;
  if (!to_get && hop.body_size) {
    if (*hop.body_size > 0)
      return std::unexpected(make_error(ErrorKind::Transport, curl_easy_strerror(CURLE_SEND_FAIL_REWIND)));
    next.body_size = 0;
  }
  const bool same_origin = host_key(next.url.c_str()) == host_key(first.url.c_str());
  for (const auto& header : first.headers)
    if (same_origin || !is_credential_header(header.first)) next.headers.push_back(header);
  return next;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  const auto value = header("Content-Length");
  if (!value) return std::nullopt;
  const std::string_view digits = trim_header_text(*value);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return length;
}

struct Client::Impl {
  ClientSettings settings;
  // Before the share, so they outlive it: cleaning the share up takes one of them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  ShareHandle share;
  std::mutex pool_mutex;
  // After the share, so every easy handle leaves it before it goes.
  std::vector<std::unique_ptr<Channel>> idle;  // oldest first

  // Called by curl, like every callback here: noexcept, so nothing can unwind into its frames.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  // Takes the most recently used idle connection to this host, or a fresh slot.
  std::unique_ptr<Channel> acquire(const std::string& key) {
    std::vector<std::unique_ptr<Channel>> expired;
    std::unique_ptr<Channel> found;
    {
      std::lock_guard guard(pool_mutex);
      const auto now = Clock::now();
      for (auto& channel : idle)
        if (now - channel->last_used >= settings.pool_idle) expired.push_back(std::move(channel));
      std::erase(idle, nullptr);
      for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if ((*it)->key == key) {
          found = std::move(*it);
          idle.erase(std::next(it).base());
          break;
        }
      }
    }
    // Expired connections close here, outside the lock.
    if (!found) found = std::make_unique<Channel>();
    return found;
  }

  // One request and its answer on a pooled connection; `hosts` gathers the host names of the hops.
  std::expected<HopAnswer, Error> send_hop(const Request& request, const Handlers& handlers,
                                           std::vector<std::string>& hosts);

  void release(std::unique_ptr<Channel> channel, std::string key) {
    if (settings.max_idle_per_host <= 0) return;
    std::unique_ptr<Channel> evicted;
    channel->key = std::move(key);
    channel->last_used = Clock::now();
    std::lock_guard guard(pool_mutex);
    const auto same = std::count_if(idle.begin(), idle.end(), [&](const auto& c) { return c->key == channel->key; });
    if (same >= settings.max_idle_per_host) {
      auto oldest = std::find_if(idle.begin(), idle.end(), [&](const auto& c) { return c->key == channel->key; });
      evicted = std::move(*oldest);
      idle.erase(oldest);
    }
    idle.push_back(std::move(channel));
  }
};

Client::Client(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
  ensure_global_init();
  impl_->settings = settings;
  impl_->share.reset(curl_share_init());
  CURLSH* share = impl_->share.get();
  // Thrown on purpose, here and below: the builder reports a failed build (the shared getters retry).
  if (!share) throw std::runtime_error("could not create the connection share");
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get());
  if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
    throw std::runtime_error("could not share DNS and TLS sessions");
}

Client::~Client() = default;

const ClientSettings& Client::settings() const { return impl_->settings; }

std::expected<HopAnswer, Error> Client::Impl::send_hop(const Request& request, const Handlers& handlers,
                                                       std::vector<std::string>& hosts) {
  if (auto refused = refusal(request)) return std::unexpected(std::move(*refused));
  const std::string key = host_key(request.url.c_str());
  std::unique_ptr<Channel> channel = acquire(key);
  if (!channel->multi || !channel->easy) return std::unexpected(make_error(ErrorKind::Transport, "out of memory"));
  const SlistHandle headers = header_list(request.headers);
  if (!headers) return std::unexpected(make_error(ErrorKind::Transport, "out of memory"));

  CURL* easy = channel->easy.get();
  curl_easy_reset(easy);
  Exchange ex{.request = &request,
              .handlers = &handlers,
              .read_timeout = settings.read_timeout,
              .deadline = Clock::now() + settings.read_timeout,
              .socket = &channel->socket};
  char detail[CURL_ERROR_SIZE] = {};
  const std::optional<ProxyChoice> proxy = configure_connection(*channel, request, settings, share.get(), detail);
  configure_exchange(easy, headers.get(), ex);
  configure_method(easy, request, ex);

  curl_multi_add_handle(channel->multi.get(), easy);
  const Outcome outcome = run_transfer(channel->multi.get(), easy, ex);
  const Landing landing = detach(*channel, key);
  hosts.push_back(host_of(request.url.c_str()));
  if (ex.failure) {
    // A callback threw and curl broke the transfer off: its slot is dropped, not pooled, so
    // nothing of a half-read answer can meet the next request; then the caller gets the exception.
    channel.reset();
    std::rethrow_exception(ex.failure);
  }
  release(std::move(channel), landing.key);
  return read_outcome(outcome, ex, detail, landing, hosts, proxy);
}

std::expected<ResponseHead, Error> Client::send(const Request& request, const Handlers& handlers) const {
  std::vector<std::string> hosts;
  std::optional<Request> next;
  const Request* hop = &request;
  for (long followed = 0;; ++followed) {
    auto answer = impl_->send_hop(*hop, handlers, hosts);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->location) return std::move(answer->head);
    const long limit = impl_->settings.max_redirects;
    if (limit >= 0 && followed >= limit) return std::unexpected(make_error(ErrorKind::Transport, "too many redirects"));
    auto following = next_hop(request, *hop, answer->head.status, std::move(*answer->location));
    if (!following) return std::unexpected(std::move(following.error()));
    next = std::move(*following);
    hop = &*next;
  }
}

std::expected<Client::Collected, Error> Client::fetch(const Request& request, std::size_t max_body_bytes) const {
  Collected collected;
  bool too_long = false;
  Handlers handlers;
  handlers.on_body = [&](std::string_view piece) {
    if (collected.body.size() + piece.size() > max_body_bytes) {
      too_long = true;
      return false;
    }
    collected.body.append(piece);
    return true;
  };
  auto head = send(request, handlers);
  if (!head) {
    if (too_long) return std::unexpected(make_error(ErrorKind::Rejected, "response body is larger than allowed"));
    return std::unexpected(head.error());
  }
  collected.head = std::move(*head);
  return collected;
}

}  // namespace zamrel
