// An HTTP client on libcurl with its own pool of idle connections (the process-wide ones are in
// http/shared-clients.h). Every request is abortable through a stop token, streams its bodies,
// goes through the proxy of http/proxy.h, and accepts http and https only, also after a redirect.
// Error texts never contain the URL.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zamrel {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest silence of a request: from its start, each piece of the request body that goes
  // out, the end of the response headers and each piece of the response body start it again. So
  // it bounds a stall, and the wait for the answer after the last byte of the body, never the
  // length of a transfer that moves.
  std::chrono::milliseconds read_timeout{120'000};
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{15};
  std::chrono::seconds pool_idle{300};
  long max_idle_per_host = 10;
  long max_redirects = 10;
  // The most of a response body one read from the connection takes, and so the largest piece
  // `on_body` is given.
  long receive_buffer_bytes = 256 * 1024;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // A request body of exactly this many bytes, pulled through `body_reader` in slices.
  std::optional<std::uint64_t> body_size;
  // Fills `buffer` with up to `capacity` bytes of the body and returns how many it wrote;
  // returning std::nullopt aborts the request (for example, a failed file read).
  std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)> body_reader;
  // Called as the request body goes out, with the total bytes sent so far.
  std::function<void(std::uint64_t sent)> on_upload_progress;
  // A stop request aborts the transfer at once.
  std::stop_token stop;
  bool follow_redirects = true;
};

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final response, names as sent
  // Case-insensitive lookup of the first header with this name.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;
};

struct Handlers {
  // Once the status line and headers of the final response have arrived. Return false to abort.
  std::function<bool(const ResponseHead&)> on_head;
  // Each piece of the response body as it arrives. Return false to abort.
  std::function<bool(std::string_view piece)> on_body;
};

enum class ErrorKind {
  Aborted,    // the stop token was triggered
  Rejected,   // a handler returned false (the handler knows why)
  Timeout,    // connect or read time-out
  Connect,    // could not connect / resolve
  Scheme,     // a URL (or a redirect) that is not http or https
  Transport,  // any other transport failure
};

struct Error {
  ErrorKind kind;
  std::string message;  // curl's description; never contains the URL
};

class Client {
 public:
  // Throws std::runtime_error when curl cannot set up the client's shared DNS and TLS caches.
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request, streaming the body through the handlers. Returns the final response's head.
  // An exception thrown by a handler, the body reader or the progress callback ends the transfer
  // and comes out of send() as thrown.
  std::expected<ResponseHead, Error> send(const Request& request, const Handlers& handlers = {}) const;

  // Sends the request and collects at most `max_body_bytes` of the body (more aborts with Rejected).
  struct Collected {
    ResponseHead head;
    std::string body;
  };
  std::expected<Collected, Error> fetch(const Request& request, std::size_t max_body_bytes = 64 * 1024) const;

  const ClientSettings& settings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zamrel
