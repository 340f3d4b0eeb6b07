// A one-request-at-a-time storage stand-in on 127.0.0.1 for the answers the shared fixture does
// not script: a canned raw response (an error with an XML body), a body taken slowly, and a record
// of whether the client hung up before its body was complete.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zamrel::testing {

class StorageStub {
 public:
  struct Script {
    std::string response;  // sent as is once the whole body has arrived
    std::size_t read_slice = 1 << 20;
    std::chrono::milliseconds read_gap{0};  // pause between two reads of the body
  };
  struct Seen {
    std::string head;
    std::uint64_t expected_body = 0;
    std::uint64_t body_bytes = 0;
    bool hung_up_early = false;  // the client ended the connection before its body was complete
  };

  explicit StorageStub(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A small receive window, so that a slow reader really holds the client back.
    int window = 32 * 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("storage stub cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StorageStub() {
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Stops pausing between reads, so that what the client had already sent drains at once.
  void read_at_full_speed() { hurry_ = true; }

  // Waits until the body of the current request has reached `bytes` (false on time-out).
  bool wait_for_body(std::uint64_t bytes, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.body_bytes >= bytes; });
  }
  // Waits until a request has ended, answered or cut off.
  std::optional<Seen> wait_for_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ended_; })) return std::nullopt;
    return seen_;
  }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stopping_) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void run() {
    while (readable(listen_fd_)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  void record(const std::function<void(Seen&)>& change) {
    {
      std::lock_guard lock(mutex_);
      change(seen_);
    }
    changed_.notify_all();
  }

  void serve(int fd) {
    std::string buffer;
    char piece[64 * 1024];
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(fd)) return;
      ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n <= 0) return;
      buffer.append(piece, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, head_end);
    std::uint64_t expected = 0;
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      expected = std::stoull(lower.substr(at + 17));
    std::uint64_t received = buffer.size() - head_end - 4;
    record([&](Seen& s) { s = Seen{head, expected, received, false}; });
    while (received < expected) {
      if (script_.read_gap.count() > 0 && !hurry_) std::this_thread::sleep_for(script_.read_gap);
      if (!readable(fd)) return;
      ssize_t n = ::recv(fd, piece, std::min(sizeof piece, script_.read_slice), 0);
      if (n <= 0) {
        record([&](Seen& s) { s.hung_up_early = true; });
        return finish();
      }
      received += static_cast<std::uint64_t>(n);
      record([&](Seen& s) { s.body_bytes = received; });
    }
    ::send(fd, script_.response.data(), script_.response.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    finish();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hurry_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace zamrel::testing
