// The helper's HTTP/1.1 service on 127.0.0.1: one request and one response per connection, token
// authentication, the route table and the job routes. Its only client is an outside editor extension.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "helper/jobs.h"
#include "runtime/task.h"

namespace zamrel {

inline constexpr std::uint16_t kFirstPort = 48123;
inline constexpr std::uint16_t kLastPort = 48135;
inline constexpr std::size_t kRequestBufferBytes = 8192;
// Live connections at most, and at most a quarter of the descriptor limit: the rest of the application
// needs descriptors too, and no local client may take them all.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kConnectionShareOfDescriptors = 4;
// After its reply, a connection reads and drops at most this much of what the client still sends.
inline constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

struct ServerOptions {
  // A connection that sends nothing within this time is closed without a reply.
  std::chrono::milliseconds read_deadline{10000};
  // A client that does not take its reply within this time is dropped.
  std::chrono::milliseconds write_deadline{10000};
  // After the reply, what the client still sends is read and dropped for at most this long.
  std::chrono::milliseconds drain_deadline{2000};
  // The health reply reuses one probe of the installed programs for this long.
  std::chrono::milliseconds health_refresh{30000};
  // The accept loop pauses after a failed accept (for instance no descriptors left), so it does not spin.
  std::chrono::milliseconds accept_pause{100};
  // How many jobs run at once and how many ended records are kept.
  JobLimits jobs;
};

// The live connections allowed under a soft descriptor limit of `descriptor_limit`.
std::size_t connection_cap(std::uint64_t descriptor_limit);

struct HealthCapabilities {
  bool ffmpeg = false;
  std::vector<std::string> hardware_acceleration;
  bool whisper = false;
};

// One complete response: the header block and the body, written one after the other.
struct HttpReply {
  std::string head;
  std::string body;
};

// True when a line of the request carries "Authorization: Bearer <token>" or the target's query has
// token=<token>. Every comparison with the token takes the same time wherever the texts differ.
bool check_auth(std::string_view request, std::string_view target, std::string_view token);

// The text after the first blank line ("\r\n\r\n", else "\n\n"); empty when there is none.
std::string_view extract_body(std::string_view request);

// The response head of every reply but the preflight.
HttpReply make_response(std::uint16_t status, std::string_view reason, std::string_view content_type, std::string body);
HttpReply make_json_reply(std::uint16_t status, std::string body_json);
HttpReply preflight_reply();

class HelperServer : public std::enable_shared_from_this<HelperServer> {
 public:
  static std::shared_ptr<HelperServer> create(std::string token, ServerOptions options = {});

  // Binds the first free port of the range on 127.0.0.1 and starts the accept loop on a task of its
  // own, which runs until `stop` is requested and then ends every job (shutdown of the job table).
  // Returns the bound port.
  std::expected<std::uint16_t, std::string> start(std::stop_token stop);
  // Waits for the accept loop to end after its stop was requested, and with it for the programs of
  // every job that was running.
  void join();

  // The reply to one request (the bytes of the connection's single read).
  HttpReply respond(std::string_view request_bytes);
  // Reads, answers and closes one connection.
  std::expected<void, std::string> handle_connection(int fd);

  const std::shared_ptr<JobTable>& jobs() const { return jobs_; }
  HealthCapabilities capabilities();

 private:
  HelperServer(std::string token, ServerOptions options);
  void accept_loop(int listener, int wake, std::stop_token stop);
  // Lists a newly accepted connection, first closing the oldest idle one when `cap` are live or when
  // `make_room` (no descriptor was left). False when none could be closed and the new one must go.
  bool admit_connection(int fd, std::size_t cap, bool make_room);
  // The connection's task has its request in hand: it may no longer be closed to make room. False when
  // it already was.
  bool claim_connection(int fd);
  // The reply is out: the connection is owed nothing more and may be closed to make room again.
  void unclaim_connection(int fd);
  void release_connection(int fd);
  // Ends the reply with a FIN, then reads and drops what the client still sends, within bounds.
  void drain_after_reply(int fd);
  HttpReply route_authorized(std::string_view method, std::string_view path, std::string_view request);

  const std::string token_;
  const ServerOptions options_;
  const std::shared_ptr<JobTable> jobs_;

  std::mutex health_mutex_;
  std::optional<std::chrono::steady_clock::time_point> probed_at_;
  HealthCapabilities probed_;

  std::mutex accept_mutex_;
  Task accept_task_;

  // Connections handed to a task, oldest first, until that task lets go of the descriptor (listed
  // entries are always open, so one may be shut down from the accept loop without racing its close).
  enum class ConnectionState { Idle, Busy, Shed };
  struct LiveConnection {
    int fd;
    ConnectionState state;
  };
  std::mutex connections_mutex_;
  std::list<LiveConnection> connections_;
};

}  // namespace zamrel
