// The real application binary under a virtual display, for tests that drive it from outside: a
// private home, background children, a small WebDriver client over WebKitWebDriver, and the
// application started by hand with its inspector for WebKitWebDriver to attach to.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bridge/command.h"
#include "fixtures/loopback.h"
#include "fixtures/temp-dir.h"
#include "runtime/child-process.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path app_binary() {
  if (const char* path = std::getenv("ZAMREL_APP_BINARY"); path && *path) return path;
  const char* dir = std::getenv("ZAMREL_BINARY_DIR");
  return fs::path(dir ? dir : ".") / "zamrel";
}

// One HTTP exchange on a loopback port: the request as it stands, then everything the server sends
// until it closes (or 10 s pass); "" when nothing listens there.
std::string loopback_exchange(int port, const std::string& request) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return "";
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

// The entries ("NAME=value") of the environment that process `pid` started with.
std::vector<std::string> environment_of(pid_t pid) {
  const std::string environment = testing::read_file(fs::path("/proc") / std::to_string(pid) / "environ");
  std::vector<std::string> entries;
  for (std::size_t at = 0, end; at < environment.size(); at = end + 1) {
    end = std::min(environment.find('\0', at), environment.size());
    entries.push_back(environment.substr(at, end - at));
  }
  return entries;
}

// The processes (other than this one) that carry this home's TMPDIR: the application, what it
// started, and the services that a session bus started for it.
std::vector<pid_t> processes_of(const fs::path& home) {
  const std::string marker = "TMPDIR=" + home.string();
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    const auto environment = environment_of(pid);
    if (std::find(environment.begin(), environment.end(), marker) != environment.end()) found.push_back(pid);
  }
  return found;
}

// Ends every process that still carries this home's TMPDIR, also what a killed run left behind.
void end_processes_of(const fs::path& home) {
  for (pid_t pid : processes_of(home)) ::kill(pid, SIGKILL);
}

// A private home: HOME and the XDG folders of the application point into a temporary folder.
struct AppHome {
  testing::TempDir dir;
  ~AppHome() { end_processes_of(dir.path()); }
  fs::path data() const { return dir / "data"; }
  fs::path state() const { return dir / "state"; }
  fs::path lockfile() const { return dir / ".zamrel/helper.json"; }
  std::vector<std::pair<std::string, std::string>> environment() const {
    fs::create_directories(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), 0700);
    return {{"HOME", dir.path().string()},
            {"XDG_DATA_HOME", data().string()},
            {"XDG_STATE_HOME", state().string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
            {"TMPDIR", dir.path().string()},
            {"NO_AT_BRIDGE", "1"}};
  }
};

// A child process running in the background; stopping it kills its whole process group.
class Background {
 public:
  explicit Background(ChildOptions options) {
    thread_ = std::thread([this, options = std::move(options)]() mutable {
      options.stop = stop_.get_token();
      options.timeout = 120s;
      auto result = run_child(options);
      std::lock_guard lock(mutex_);
      result_ = result ? std::optional<ChildResult>(*result) : std::nullopt;
      if (!result) start_error_ = result.error();
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~Background() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  // The result once the child has ended by itself within `limit`.
  std::optional<ChildResult> wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return ended_; })) return std::nullopt;
    return result_;
  }

 private:
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::optional<ChildResult> result_;
  std::string start_error_;
  std::thread thread_;
};

std::optional<Json> http(const std::string& method, const std::string& url, const std::optional<Json>& body = {}) {
  CURL* curl = curl_easy_init();
  std::string response;
  std::string payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::nullopt;
  Json parsed = Json::parse(response, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  bool wait_ready() {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      auto status = http("GET", base_ + "/status");
      if (status && status->value("/value/ready"_json_pointer, false)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Retries while the browser it connects to is still starting.
  bool start_session(const Json& capabilities) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      auto created = http("POST", base_ + "/session", Json{{"capabilities", capabilities}});
      if (created && created->contains("/value/sessionId"_json_pointer)) {
        session_ = base_ + "/session/" + (*created)["value"]["sessionId"].get<std::string>();
        return true;
      }
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }
  Json get(const std::string& path) { return value(http("GET", session_ + path)); }
  void end_session() { http("DELETE", session_); }
  Json script(const std::string& body, Json args = Json::array()) {
    return value(http("POST", session_ + "/execute/sync", Json{{"script", body}, {"args", std::move(args)}}));
  }
  Json async_script(const std::string& body, Json args = Json::array()) {
    return value(http("POST", session_ + "/execute/async", Json{{"script", body}, {"args", std::move(args)}}));
  }
  // {"ok": result} or {"err": text} of one page call through the bridge.
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__ZAMREL__.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: e}));",
        Json::array({command, args}));
  }
  bool click(const std::string& css) {
    Json found = value(http("POST", session_ + "/element", Json{{"using", "css selector"}, {"value", css}}));
    if (!found.is_object() || found.empty() || !found.begin().value().is_string()) return false;
    std::string id = found.begin().value().get<std::string>();
    return http("POST", session_ + "/element/" + id + "/click", Json::object()).has_value();
  }
  bool wait_mounted() {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      Json count = script("const r = document.getElementById('root'); return r ? r.childElementCount : -1;");
      if (count.is_number() && count.get<int>() > 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  static Json value(const std::optional<Json>& reply) {
    if (!reply || !reply->contains("value")) return Json{{"error", "no answer"}};
    return (*reply)["value"];
  }
  std::string base_;
  std::string session_;
};

// Runs `command` under Xvfb inside its own session bus. Its output goes to files in the home, not
// to our pipes: services that the bus starts for it (the keyring) may outlive it holding them.
ChildOptions under_xvfb(const AppHome& home, std::vector<std::string> command,
                        std::vector<std::pair<std::string, std::string>> extra = {}) {
  // Concurrent "xvfb-run -a" may race for the same display; start each search somewhere else.
  static std::atomic<unsigned> spread{static_cast<unsigned>(::getpid())};
  const std::string first_display = std::to_string(200 + (spread.fetch_add(37) * 7919u) % 700);
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "exec \"$@\" >\"$0.out\" 2>\"$0.err\"",
                                   (home.dir / "output").string(),
                                   "xvfb-run",
                                   "-a",
                                   "-n",
                                   first_display,
                                   "dbus-run-session",
                                   "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  auto environment = home.environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  return ChildOptions{.argv = argv, .environment = environment, .timeout = 120s};
}

[[maybe_unused]] std::string error_output(const AppHome& home) { return testing::read_file(home.dir / "output.err"); }

// The application started by hand with its inspector on a free port, and WebKitWebDriver attached
// to it, so the test sees how the process itself ends.
struct AttachedApp {
  explicit AttachedApp(const AppHome& home, std::vector<std::pair<std::string, std::string>> extra = {})
      : inspector(testing::free_loopback_port()),
        port(testing::free_loopback_port()),
        app(under_xvfb(home, {app_binary().string(), "--automation"}, with_inspector(std::move(extra), inspector))),
        driver({.argv = {"WebKitWebDriver", "--port=" + std::to_string(port),
                         "--target=127.0.0.1:" + std::to_string(inspector)},
                .environment = home.environment()}),
        web(port) {}

  static std::vector<std::pair<std::string, std::string>> with_inspector(
      std::vector<std::pair<std::string, std::string>> extra, int inspector) {
    extra.emplace_back("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector));
    return extra;
  }

  const int inspector;
  const int port;
  Background app;
  Background driver;
  WebDriver web;
};

}  // namespace
}  // namespace zamrel
