// Shared pieces of the helper tests: environment overrides, scripted stand-in programs, a raw
// loopback HTTP client, waiting for a job's end, and a capture of the helper's log lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "fixtures/temp-dir.h"
#include "helper/jobs.h"
#include "runtime/logging.h"

namespace zamrel::testing {

using zamrel::testing::read_file;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Ignores SIGCHLD for one scope: the system then reaps children itself, so waiting for one fails.
class IgnoredChildSignal {
 public:
  IgnoredChildSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old_);
  }
  ~IgnoredChildSignal() { ::sigaction(SIGCHLD, &old_, nullptr); }
  IgnoredChildSignal(const IgnoredChildSignal&) = delete;
  IgnoredChildSignal& operator=(const IgnoredChildSignal&) = delete;

 private:
  struct sigaction old_ {};
};

// An executable file whose interpreter does not exist: it is found, but cannot be started.
inline std::filesystem::path make_unstartable(const std::filesystem::path& path) {
  write_file(path, "#!/nonexistent/interpreter\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A /bin/sh script made executable. Scripts run with a PATH of stand-ins only, so they use shell
// built-ins or absolute program paths.
inline std::filesystem::path make_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The system's own python3 (not a version-manager shim, which needs its own PATH).
inline std::filesystem::path system_python3() { return "/usr/bin/python3"; }

inline void link_program(const std::filesystem::path& bin, const std::string& name,
                         const std::filesystem::path& target) {
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(target, bin / name);
}

// Lines a stand-in wrote with `for a in "$@"; do printf '%s\n' "$a"; done; echo ---`, one vector per run.
inline std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& log) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(read_file(log));
  std::vector<std::string> run;
  for (std::string line; std::getline(in, line);) {
    if (line == "---") {
      runs.push_back(run);
      run.clear();
    } else {
      run.push_back(line);
    }
  }
  return runs;
}
inline constexpr const char* kRecordArgs =
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$LOG\"; echo --- >> \"$LOG\"\n";

inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

inline std::string read_to_end(int fd) {
  set_receive_timeout(fd, std::chrono::seconds(20));
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;  // a child of the service ending interrupts the wait
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Sends the whole request in one write and reads the reply until the service closes.
inline std::string http_exchange(std::uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  if (fd < 0) return "<connect failed>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

inline std::string body_of(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}
inline std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Polls the record until the job is no longer "queued" or "processing".
inline JobState wait_for_end(JobTable& table, const std::string& id,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto job = table.snapshot(id);
    if (!job || (job->status != JobStatus::Processing && job->status != JobStatus::Queued) ||
        std::chrono::steady_clock::now() > until)
      return job.value_or(JobState{});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Every line the helper's three loggers write, Debug included, for the life of the test process.
class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture* capture = new LogCapture();
    return *capture;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return stream_.str();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    stream_.str("");
  }
  bool wait_for(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  LogCapture() {
    sink_ = std::make_shared<Sink>(*this);
    for (const char* target : {"app_lib::helper", "app_lib::helper::server", "app_lib::helper::lockfile"}) {
      auto log = logger(target);
      log->sinks().push_back(sink_);
      log->set_level(spdlog::level::debug);
    }
  }
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(LogCapture& owner) : owner_(owner) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.stream_ << "[" << std::string_view(msg.logger_name.data(), msg.logger_name.size()) << "]["
                     << spdlog::level::to_string_view(msg.level).data() << "] "
                     << std::string_view(msg.payload.data(), msg.payload.size()) << "\n";
    }
    void flush_() override {}

   private:
    LogCapture& owner_;
  };
  std::mutex mutex_;
  std::ostringstream stream_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace zamrel::testing
