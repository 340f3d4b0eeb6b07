// The scripted server as a program: it reports its port, serves the routes file, takes route
// changes and answers its log through the control routes, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "fixtures/temp-dir.h"
#include "http/clients.h"

extern char** environ;

using namespace std::chrono_literals;
using zamrel::Client;
using zamrel::Request;

namespace {

// The program running with its standard output on a pipe; killed if a test fails midway.
struct Program {
  pid_t pid = -1;
  FILE* out = nullptr;

  explicit Program(std::vector<std::string> args) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out = ::fdopen(pipe_fds[0], "r");
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
  std::string line() {
    char buffer[4096];
    if (!out || !std::fgets(buffer, sizeof buffer, out)) return "";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  int terminate() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

Request request(std::string method, std::string url, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  if (!body.empty()) {
    auto data = std::make_shared<std::string>(std::move(body));
    auto offset = std::make_shared<std::size_t>(0);
    r.body_size = data->size();
    r.body_reader = [data, offset](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
      const std::size_t n = std::min(capacity, data->size() - *offset);
      std::copy_n(data->data() + *offset, n, buffer);
      *offset += n;
      return n;
    };
  }
  return r;
}

}  // namespace

TEST(HttpFixtureProgram, ServesRoutesTakesChangesAndEndsOnSigterm) {
  const char* binary_dir = std::getenv("ZAMREL_BINARY_DIR");
  ASSERT_NE(binary_dir, nullptr);
  zamrel::testing::TempDir dir;
  zamrel::testing::write_file(dir / "routes.json", R"({"/m": {"body": "0123456789", "fail_next": 1}})");
  Program program(
      {std::string(binary_dir) + "/zamrel-http-fixture", "--lifetime", "60", (dir / "routes.json").string()});
  ASSERT_GT(program.pid, 0);
  const std::string first = program.line();
  ASSERT_EQ(first.rfind("PORT ", 0), 0u) << first;
  const std::string base = "http://127.0.0.1:" + first.substr(5);

  Client client({.connect_timeout = 2s, .read_timeout = 5s});
  auto busy = client.fetch(request("GET", base + "/m"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->head.status, 503);
  Request ranged = request("GET", base + "/m");
  ranged.headers = {{"Range", "bytes=2-4"}};
  auto part = client.fetch(ranged);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->head.status, 206);
  EXPECT_EQ(part->body, "234");
  EXPECT_EQ(nlohmann::json::parse(program.line())["range"], "");
  EXPECT_EQ(nlohmann::json::parse(program.line())["range"], "bytes=2-4");

  auto changed = client.fetch(request("PUT", base + "/_fixture/route?path=/gone", R"({"status": 410, "body": "x"})"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->body, R"({"ok":true})");
  auto gone = client.fetch(request("GET", base + "/gone"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->head.status, 410);

  auto log = client.fetch(request("GET", base + "/_fixture/log"));
  ASSERT_TRUE(log);
  const auto entries = nlohmann::json::parse(log->body);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2]["path"], "/gone");
  EXPECT_FALSE(entries[0]["headers"].contains("User-Agent"));

  EXPECT_EQ(program.terminate(), 0);
}
