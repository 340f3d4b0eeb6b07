// The loopback service: bind, accept loop, one task per connection, request routing and replies.
// Each connection gets one read of at most 8192 bytes, within a deadline, so an idle or slow client
// costs one short-lived task and never holds up anyone else; and the live connections are capped well
// below the descriptor limit, so a crowd of idle clients cannot starve the service of descriptors.
// The stop of the service also ends the jobs, so none of their programs outlives it.
#include "helper/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app-config.h"
#include "helper/ffmpeg.h"
#include "helper/helper-text.h"
#include "helper/matting.h"
#include "helper/models.h"
#include "helper/whisper.h"
#include "runtime/ascii.h"
#include "runtime/fd-io.h"
#include "runtime/local-path.h"
#include "runtime/logging.h"
#include "runtime/os-error.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

constexpr std::string_view kCorsHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Authorization, Content-Type\r\n";

constexpr std::string_view kJobsPrefix = "/v1/jobs/";

auto server_log() { return logger("app_lib::helper::server"); }

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// Lines end at "\n"; a "\r" before it belongs to the line ending.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

std::string error_json(std::string_view error) { return nlohmann::json{{"error", error}}.dump(); }

// A member that is a JSON string, else empty.
std::string string_member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it != body.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

nlohmann::json parse_body(std::string_view request) {
  auto body = nlohmann::json::parse(extract_body(request), nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

// Job paths come from another program. A relative one would be taken against this application's
// working folder, "." or ".." parts hide where a path really leads, and a NUL would cut the path
// short when it is handed to the program; all are refused.
bool is_plain_absolute(std::string_view path) { return !absolute_path_problem(path, "job", "path"); }

// The 400 reply for the first of the named paths that is not plain and absolute.
std::optional<HttpReply> refuse_job_paths(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  for (const auto& [name, path] : members)
    if (!is_plain_absolute(path))
      return make_json_reply(
          400, error_json(fmt::format("{} must be an absolute path without '.' or '..' components", name)));
  return std::nullopt;
}

std::string_view job_id_of(std::string_view path) {
  while (path.starts_with(kJobsPrefix)) path.remove_prefix(kJobsPrefix.size());
  return path;
}

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

UniqueFd open_reserve_descriptor() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

std::size_t connection_cap(std::uint64_t descriptor_limit) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(descriptor_limit / kConnectionShareOfDescriptors, 1, kMaxConnections));
}

bool check_auth(std::string_view request, std::string_view target, std::string_view token) {
  bool authorized = false;
  for_each_line(request, [&](std::string_view line) {
    if (!istarts_with(line, "Authorization:")) return false;
    std::string_view value = trim(line.substr(14), kAsciiWhitespace);
    if (!value.starts_with("Bearer ")) return false;
    authorized = same_secret(trim(value.substr(7), kAsciiWhitespace), token);
    return authorized;
  });
  if (authorized) return true;

  auto question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = piece.substr(0, eq);
      std::string_view value = piece.substr(eq + 1);
      value = value.substr(0, value.find('='));
      if (name == "token" && same_secret(value, token)) return true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

std::string_view extract_body(std::string_view request) {
  if (auto at = request.find("\r\n\r\n"); at != std::string_view::npos) return request.substr(at + 4);
  if (auto at = request.find("\n\n"); at != std::string_view::npos) return request.substr(at + 2);
  return {};
}

HttpReply make_response(std::uint16_t status, std::string_view reason, std::string_view content_type,
                        std::string body) {
  HttpReply reply;
  reply.head = fmt::format("HTTP/1.1 {} {}\r\n{}Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                           status, reason, kCorsHeaders, content_type, body.size());
  reply.body = std::move(body);
  return reply;
}

HttpReply make_json_reply(std::uint16_t status, std::string body_json) {
  return make_response(status, reason_phrase(status), "application/json", std::move(body_json));
}

HttpReply preflight_reply() {
  return HttpReply{
      fmt::format("HTTP/1.1 204 No Content\r\n{}Access-Control-Max-Age: 86400\r\nContent-Length: 0\r\n\r\n",
                  kCorsHeaders),
      {}};
}

std::shared_ptr<HelperServer> HelperServer::create(std::string token, ServerOptions options) {
  return std::shared_ptr<HelperServer>(new HelperServer(std::move(token), options));
}

HelperServer::HelperServer(std::string token, ServerOptions options)
    : token_(std::move(token)), options_(options), jobs_(JobTable::create(options.jobs)) {}

std::expected<std::uint16_t, std::string> HelperServer::start(std::stop_token stop) {
  UniqueFd listener;
  std::uint16_t bound = 0;
  for (std::uint32_t port = kFirstPort; port <= kLastPort; ++port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int err = 0;
    if (!fd) {
      err = errno;
    } else {
      int on = 1;
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 1024) != 0)
        err = errno;
    }
    if (err == 0) {
      server_log()->info("[Helper][Server] Bound successfully to 127.0.0.1:{}", port);
      listener = std::move(fd);
      bound = static_cast<std::uint16_t>(port);
      break;
    }
    server_log()->debug("[Helper][Server] Port {} busy ({}), trying next...", port, os_error_text(err));
  }
  if (!listener) return std::unexpected(std::string("Could not bind to any port in range 48123-48135"));

  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(os_error_text(errno));
  std::lock_guard lock(accept_mutex_);
  try {
    accept_task_ = Task::spawn([self = shared_from_this(), listener = listener.get(), wake = wake.get(),
                                stop](std::stop_token) { self->accept_loop(listener, wake, stop); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  // The accept loop owns both descriptors from here on.
  (void)listener.release();
  (void)wake.release();
  return bound;
}

void HelperServer::join() {
  Task task;
  {
    std::lock_guard lock(accept_mutex_);
    task = std::move(accept_task_);
  }
  task.join();
}

void HelperServer::accept_loop(int listener_fd, int wake_fd, std::stop_token stop) {
  UniqueFd listener(listener_fd);
  UniqueFd wake(wake_fd);
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  rlimit descriptors{};
  const std::size_t cap =
      connection_cap(::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? descriptors.rlim_cur : RLIM_INFINITY);
  // Held back for the moment the process has no descriptor left: letting it go lets accept take the
  // waiting client, and an idle connection is closed to pay for it, instead of everyone waiting for
  // descriptors that only the idle ones' deadlines would free.
  UniqueFd reserve = open_reserve_descriptor();
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      server_log()->error("[Helper][Server] Accept error: {}", os_error_text(errno));
      sleep_for(stop, options_.accept_pause);
      continue;
    }
    if (stop.stop_requested()) break;
    if (fds[0].revents == 0) continue;
    if (!reserve) reserve = open_reserve_descriptor();

    bool out_of_descriptors = false;
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      // One failed accept must not end the service for the rest of the process's life. The pause keeps
      // a lasting condition (no descriptors left) from spinning the loop and flooding the log.
      server_log()->error("[Helper][Server] Accept error: {}", os_error_text(err));
      if ((err == EMFILE || err == ENFILE) && reserve) {
        reserve.reset();
        fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        out_of_descriptors = true;
      }
      if (fd < 0) {
        sleep_for(stop, options_.accept_pause);
        continue;
      }
    }
    int on = 1;
    // The head and the body go out as two writes; without this the body could wait for the head's ACK.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!admit_connection(fd, cap, out_of_descriptors)) {
      // Every live connection is busy with a request: this one is refused rather than the cap exceeded.
      ::close(fd);
      continue;
    }
    try {
      spawn_detached([self = shared_from_this(), fd] {
        std::expected<void, std::string> done;
        try {
          done = self->handle_connection(fd);
        } catch (const std::exception& e) {
          done = std::unexpected(std::string(e.what()));
        }
        if (!done) server_log()->debug("[Helper][Server] Connection error: {}", done.error());
      });
    } catch (const std::system_error& e) {
      release_connection(fd);
      ::close(fd);
      server_log()->error("[Helper][Server] Accept error: {}", e.what());
      sleep_for(stop, options_.accept_pause);
    }
  }
  jobs_->shutdown();
}

bool HelperServer::admit_connection(int fd, std::size_t cap, bool make_room) {
  std::lock_guard lock(connections_mutex_);
  const auto live =
      static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                             [](const LiveConnection& c) { return c.state != ConnectionState::Shed; }));
  if (live >= cap || make_room) {
    auto idle = std::find_if(connections_.begin(), connections_.end(),
                             [](const LiveConnection& c) { return c.state == ConnectionState::Idle; });
    if (idle != connections_.end()) {
      // A client that has sent nothing is owed no reply. Its task sees the end of the stream and closes
      // the descriptor itself, so the number is never reused under it.
      ::shutdown(idle->fd, SHUT_RDWR);
      idle->state = ConnectionState::Shed;
    } else if (live >= cap) {
      return false;
    }
  }
  connections_.push_back(LiveConnection{fd, ConnectionState::Idle});
  return true;
}

bool HelperServer::claim_connection(int fd) {
  std::lock_guard lock(connections_mutex_);
  for (auto& c : connections_) {
    if (c.fd != fd) continue;
    if (c.state == ConnectionState::Shed) return false;
    c.state = ConnectionState::Busy;
    return true;
  }
  return true;  // not from the accept loop
}

void HelperServer::unclaim_connection(int fd) {
  std::lock_guard lock(connections_mutex_);
  for (auto& c : connections_)
    if (c.fd == fd && c.state == ConnectionState::Busy) c.state = ConnectionState::Idle;
}

void HelperServer::release_connection(int fd) {
  std::lock_guard lock(connections_mutex_);
  connections_.remove_if([fd](const LiveConnection& c) { return c.fd == fd; });
}

std::expected<void, std::string> HelperServer::handle_connection(int raw_fd) {
  UniqueFd fd(raw_fd);
  // Declared after the descriptor, so the connection leaves the list before its descriptor is closed.
  struct Listed {
    HelperServer& server;
    int fd;
    ~Listed() { server.release_connection(fd); }
  } listed{*this, raw_fd};
  timeval send_timeout = to_timeval(options_.write_deadline);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  pollfd pfd{fd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + options_.read_deadline;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("read timed out"));
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  // Closed to make room for a newer client while it was still silent.
  if (!claim_connection(raw_fd)) return {};

  char buffer[kRequestBufferBytes] = {};
  ssize_t n;
  do {
    n = ::recv(fd.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(os_error_text(errno));
  if (n == 0) return {};

  HttpReply reply = respond(std::string_view(buffer, static_cast<size_t>(n)));
  if (auto sent = send_all(fd.get(), reply.head); !sent) return std::unexpected(write_error_text(sent.error()));
  if (!reply.body.empty())
    if (auto sent = send_all(fd.get(), reply.body); !sent) return std::unexpected(write_error_text(sent.error()));
  drain_after_reply(fd.get());
  return {};
}

void HelperServer::drain_after_reply(int fd) {
  // Bytes left unread at the close (a request longer than the single read, a body sent after the
  // head) make the close a reset, and a reset throws the reply away in the client before it is read.
  ::shutdown(fd, SHUT_WR);
  unclaim_connection(fd);
  const auto deadline = std::chrono::steady_clock::now() + options_.drain_deadline;
  char buffer[kRequestBufferBytes];
  std::size_t drained = 0;
  while (drained < kMaxDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has closed (or was closed to make room)
    drained += static_cast<std::size_t>(n);
  }
}

HealthCapabilities HelperServer::capabilities() {
  std::lock_guard lock(health_mutex_);
  auto now = std::chrono::steady_clock::now();
  if (!probed_at_ || now - *probed_at_ >= options_.health_refresh) {
    FFmpegCapabilities ffmpeg = detect_capabilities();
    probed_ = HealthCapabilities{ffmpeg.available, ffmpeg.hw_encoders, find_whisper_cli().has_value()};
    probed_at_ = std::chrono::steady_clock::now();
  }
  return probed_;
}

HttpReply HelperServer::respond(std::string_view request_bytes) {
  const std::string request = utf8_lossy(request_bytes);
  std::string_view request_line = request;
  request_line = request_line.substr(0, request_line.find('\n'));
  if (!request_line.empty() && request_line.back() == '\r') request_line.remove_suffix(1);
  auto words = split_words(request_line, kAsciiWhitespace);
  if (words.size() < 2) return make_response(400, "Bad Request", "text/plain", "Bad Request");

  std::string_view method = words[0];
  std::string_view target = words[1];
  std::string_view path = target.substr(0, target.find('?'));

  if (method == "OPTIONS") return preflight_reply();
  if (path == "/health" || path == "/api/health") {
    HealthCapabilities caps = capabilities();
    nlohmann::json health{{"capabilities",
                           {{"ffmpeg", caps.ffmpeg},
                            {"hardwareAcceleration", caps.hardware_acceleration},
                            {"personMatte", true},
                            {"whisper", caps.whisper}}},
                          {"pid", static_cast<std::uint32_t>(::getpid())},
                          {"status", "ok"},
                          {"version", kVersion}};
    return make_json_reply(200, health.dump());
  }
  if (!check_auth(request, target, token_))
    return make_json_reply(401,
                           nlohmann::json{{"error", "Unauthorized"}, {"message", "Invalid or missing token"}}.dump());
  return route_authorized(method, path, request);
}

HttpReply HelperServer::route_authorized(std::string_view method, std::string_view path, std::string_view request) {
  const bool job_path = path.size() >= kJobsPrefix.size() && path.starts_with(kJobsPrefix);
  if (method == "GET" && path == "/v1/models") return make_json_reply(200, models_json(list_available_models()));
  if (method == "GET" && job_path) {
    // The record is serialized under the table's lock; the reply is written after it is released.
    auto record = jobs_->read(job_id_of(path));
    return record ? make_json_reply(200, std::move(*record)) : make_json_reply(404, error_json("Job not found"));
  }
  if (method == "DELETE" && job_path) {
    return jobs_->cancel(job_id_of(path)) ? make_json_reply(200, nlohmann::json{{"status", "cancelled"}}.dump())
                                          : make_json_reply(404, error_json("Job not found"));
  }

  auto accepted = [&](std::string_view job_type, JobWork work) {
    auto created = jobs_->create_job(job_type, std::move(work));
    if (!created) return make_json_reply(400, error_json(created.error()));
    // A job that waits for a running slot says so, or the client would take it for one at work.
    return make_json_reply(
        202, nlohmann::json{{"jobId", created->id}, {"status", std::string(job_status_text(created->status))}}.dump());
  };
  if (method == "POST" && path == "/v1/jobs/transcribe") {
    auto body = parse_body(request);
    std::string audio = string_member(body, "audioPath");
    if (audio.empty()) return make_json_reply(400, error_json("audioPath is required"));
    if (auto refused = refuse_job_paths({{"audioPath", audio}})) return std::move(*refused);
    return accepted("transcribe",
                    transcribe_job(audio, optional_member(body, "language"), optional_member(body, "model")));
  }
  if (method == "POST" && path == "/v1/jobs/transcode") {
    auto body = parse_body(request);
    std::string input = string_member(body, "inputPath");
    std::string output = string_member(body, "outputPath");
    if (input.empty() || output.empty()) return make_json_reply(400, error_json("inputPath and outputPath required"));
    if (auto refused = refuse_job_paths({{"inputPath", input}, {"outputPath", output}})) return std::move(*refused);
    return accepted("transcode", transcode_job(input, output));
  }
  if (method == "POST" && path == "/v1/jobs/person-matte") {
    auto body = parse_body(request);
    std::string video = string_member(body, "videoPath");
    std::string output = string_member(body, "outputPath");
    if (video.empty() || output.empty()) return make_json_reply(400, error_json("videoPath and outputPath required"));
    if (auto refused = refuse_job_paths({{"videoPath", video}, {"outputPath", output}})) return std::move(*refused);
    return accepted("person-matte", person_matte_job(video, output));
  }
  return make_json_reply(404, error_json("Not Found"));
}

}  // namespace zamrel
