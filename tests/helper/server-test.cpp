// The loopback service through a raw client that sends each request in one write: routes, replies,
// authentication, the single bounded read, idle connections, accept errors, ports, the start-up, and
// the end of the programs of cancelled jobs and of the service.
#include "helper/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>

#include <cstring>
#include <functional>
#include <regex>

#include "helper-support.h"
#include "helper/models.h"
#include "helper/start-helper.h"
#include "runtime/child-process.h"

namespace zamrel {
namespace {

using namespace testing;

// Drives the loopback HTTP service over real sockets and compares the replies, many of them byte
// for byte, then looks at what the service leaves behind: log lines, the lockfile, job records and
// child processes. Most tests start a RunningServer with this fixed token, build their text with
// request() and auth(), and send it through http_exchange. Those that call start_helper_server get
// the port search and the lockfile as well. Environment variables, the descriptor limit and the
// log capture belong to the whole process, so the tests must not run side by side within one
// process.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Starts a service when built, and stops and joins it when destroyed, so a test that returns early
// still ends it. A port of 0 means that the start failed.
struct RunningServer {
  explicit RunningServer(ServerOptions options = {}) : server(HelperServer::create(kToken, options)) {
    auto bound = server->start(stop.get_token());
    port = bound ? *bound : 0;
  }
  ~RunningServer() {
    // The request has to come before the join, which would otherwise wait for a service that
    // nobody has told to end.
    stop.request_stop();
    server->join();
  }
  std::stop_source stop;
  std::shared_ptr<HelperServer> server;
  std::uint16_t port = 0;
};

// Builds the text of a request. Each line in headers must bring its own \r\n, because only one
// more is added here to form the blank line: request("GET /health") gives the request line, the
// Host line and an empty line. No Content-Length is added; the body simply follows.
std::string request(const std::string& method_and_target, const std::string& headers = "",
                    const std::string& body = "") {
  return method_and_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}
std::string auth() { return "Authorization: Bearer " + kToken + "\r\n"; }

// The full text expected of a JSON reply. It fixes the order of the headers too, so a header
// added, dropped or moved in the service fails the tests that compare with it. Content-Length
// counts bytes, as body.size() does.
std::string json_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Authorization, Content-Type\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The members depend on their order: home exists before the two variables point into it, and they
// are put back before it is destroyed. The folder no-programs is not created, so a lookup through
// PATH finds nothing until a test sets its own.
class Service : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv path_env{"PATH", (home / "no-programs").string()};
};

TEST_F(Service, RouteTableWithExactReplies) {
  RunningServer running;
  ASSERT_NE(running.port, 0);
  // With no programs on PATH, ffmpeg and whisper are false and the list of encoders is empty,
  // while personMatte is true all the same.
  const std::string health =
      "{\"capabilities\":{\"ffmpeg\":false,\"hardwareAcceleration\":[],\"personMatte\":true,"
      "\"whisper\":false},\"pid\":" +
      std::to_string(::getpid()) + ",\"status\":\"ok\",\"version\":\"2.0.8\"}";
  // Built by the functions that have their own test, so the table below judges only the route and
  // the framing of the reply.
  const std::string models = models_json(list_available_models());
  const std::string unauthorized = "{\"error\":\"Unauthorized\",\"message\":\"Invalid or missing token\"}";
  struct Case {
    std::string request;
    std::string reply;
  };
  // A request line without a target gets a plain-text 400. OPTIONS and the health routes need no
  // token, and health takes GET or POST and a query. Elsewhere the token is checked before the
  // route: PUT /v1/models gives 401 without one and 404 with it. Methods are matched by case, as
  // the row with get shows. For a job, a path that is absent, empty or not a string, a body that
  // is not an object and a body that does not parse all get the same reply about the required
  // paths.
  const Case cases[] = {
      {"GET\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
       "DELETE, OPTIONS\r\nAccess-Control-Allow-Headers: Authorization, Content-Type\r\nContent-Type: text/plain\r\n"
       "Content-Length: 11\r\nConnection: close\r\n\r\nBad Request"},
      {request("OPTIONS /v1/jobs/transcribe"),
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
       "DELETE, OPTIONS\r\nAccess-Control-Allow-Headers: Authorization, Content-Type\r\nAccess-Control-Max-Age: "
       "86400\r\nContent-Length: 0\r\n\r\n"},
      {request("GET /health"), json_reply("200 OK", health)},
      {request("POST /api/health?x=1"), json_reply("200 OK", health)},
      {request("GET /v1/models"), json_reply("401 Unauthorized", unauthorized)},
      {request("GET /v1/models", auth()), json_reply("200 OK", models)},
      {request("PUT /v1/models", auth()), json_reply("404 Not Found", "{\"error\":\"Not Found\"}")},
      {request("PUT /v1/models"), json_reply("401 Unauthorized", unauthorized)},
      {request("get /v1/models", auth()), json_reply("404 Not Found", "{\"error\":\"Not Found\"}")},
      {request("GET /v1/jobs/", auth()), json_reply("404 Not Found", "{\"error\":\"Job not found\"}")},
      {request("GET /v1/jobs/tc-0123456789abcdef", auth()),
       json_reply("404 Not Found", "{\"error\":\"Job not found\"}")},
      {request("DELETE /v1/jobs/nothing", auth()), json_reply("404 Not Found", "{\"error\":\"Job not found\"}")},
      {request("POST /v1/jobs/transcribe", auth(), "{}"),
       json_reply("400 Bad Request", "{\"error\":\"audioPath is required\"}")},
      {request("POST /v1/jobs/transcribe", auth(), "{\"audioPath\":\"\"}"),
       json_reply("400 Bad Request", "{\"error\":\"audioPath is required\"}")},
      {request("POST /v1/jobs/transcode", auth(), "{\"inputPath\":\"a\",\"outputPath\":5}"),
       json_reply("400 Bad Request", "{\"error\":\"inputPath and outputPath required\"}")},
      {request("POST /v1/jobs/transcode", auth(), "[\"inputPath\"]"),
       json_reply("400 Bad Request", "{\"error\":\"inputPath and outputPath required\"}")},
      {request("POST /v1/jobs/person-matte", auth(), "{\"videoPath\":\"a\""),
       json_reply("400 Bad Request", "{\"error\":\"videoPath and outputPath required\"}")},
      {request("POST /v1/jobs/unknown", auth(), "{}"), json_reply("404 Not Found", "{\"error\":\"Not Found\"}")},
  };
  for (const Case& c : cases) EXPECT_EQ(http_exchange(running.port, c.request), c.reply) << c.request;
  // The size of the OPTIONS reply in the table, counted apart from its text: 224 bytes of status
  // line and headers with their line ends, and 2 for the blank line.
  EXPECT_EQ(http_exchange(running.port, request("OPTIONS /v1/jobs/transcribe")).size(), 226u);

  // A client that leaves without a word gets nothing, and the service goes on.
  int silent = connect_loopback(running.port);
  ::close(silent);
  EXPECT_EQ(status_line(http_exchange(running.port, request("GET /health"))), "HTTP/1.1 200 OK");
}

TEST_F(Service, JobRoutesWithTheTokenInTheQuery) {
  RunningServer running;
  const std::string query = "?token=" + kToken;
  std::string created = http_exchange(
      running.port, request("POST /v1/jobs/transcode" + query, "", "{\"inputPath\":\"/a\",\"outputPath\":\"/b\"}"));
  ASSERT_EQ(status_line(created), "HTTP/1.1 202 Accepted") << created;
  std::smatch m;
  std::string body = body_of(created);
  ASSERT_TRUE(std::regex_match(body, m, std::regex("\\{\"jobId\":\"(tc-[0-9a-f]{16})\",\"status\":\"processing\"\\}")))
      << body;
  const std::string id = m[1];
  // PATH holds no ffmpeg, so the job fails without getting past its first progress of 5.0. Waiting
  // on the table itself means that no requests are needed to poll it.
  wait_for_end(*running.server->jobs(), id);
  EXPECT_EQ(
      http_exchange(running.port, request("GET /v1/jobs/" + id + query)),
      json_reply("200 OK", "{\"id\":\"" + id +
                               "\",\"job_type\":\"transcode\",\"status\":\"failed\",\"progress\":5.0,\"message\":"
                               "\"Starting hardware transcode\",\"result\":null,\"error\":\"FFmpeg not available\"}"));
  // The target repeats the route's prefix before the id and still finds the job. Cancelling a job
  // that has already failed answers 200 too and changes its status, as the next read shows.
  EXPECT_EQ(http_exchange(running.port, request("DELETE /v1/jobs//v1/jobs/" + id + query)),
            json_reply("200 OK", "{\"status\":\"cancelled\"}"));
  EXPECT_NE(
      body_of(http_exchange(running.port, request("GET /v1/jobs/" + id, auth()))).find("\"status\":\"cancelled\""),
      std::string::npos);
}

TEST_F(Service, TokenInTheHeaderOrTheQuery) {
  RunningServer running;
  std::string percent = kToken;
  // %30 is the percent-encoded form of the token's first character, 0. Decoding the query would
  // give the right token, and the case below expects that this is not done.
  percent.replace(0, 1, "%30");
  struct Case {
    std::string name;
    std::string target;
    std::string headers;
    std::string body;
    bool accepted;
  };
  // A header's name matches in any case and spaces around its value are dropped, but the scheme
  // must be spelled Bearer. The token has to match as a whole, so 63 of its characters or one
  // extra are refused. The scan for the header does not stop at the blank line, hence the accepted
  // line in the body. In the query, parameters are split at & and a value ends at the next =. A
  // second ? starts nothing new, so a=1?token=... remains a parameter named a.
  const Case cases[] = {
      {"header", "/v1/models", auth(), "", true},
      {"lower-case name, spaces around", "/v1/models", "authorization:    Bearer  " + kToken + "   \r\n", "", true},
      {"lower-case scheme", "/v1/models", "Authorization: bearer " + kToken + "\r\n", "", false},
      {"no scheme", "/v1/models", "Authorization: " + kToken + "\r\n", "", false},
      {"prefix of the token", "/v1/models", "Authorization: Bearer " + kToken.substr(0, 63) + "\r\n", "", false},
      {"token and one more", "/v1/models", "Authorization: Bearer " + kToken + "0\r\n", "", false},
      {"wrong token", "/v1/models", "Authorization: Bearer " + std::string(64, 'f') + "\r\n", "", false},
      {"line in the body", "/v1/models", "", "Authorization: Bearer " + kToken, true},
      {"query, second parameter", "/v1/models?a=1&token=" + kToken, "", "", true},
      {"query value ends at a second =", "/v1/models?token=" + kToken + "=x", "", "", true},
      {"query after a second ?", "/v1/models?a=1?token=" + kToken, "", "", false},
      {"percent-encoded", "/v1/models?token=" + percent, "", "", false},
      {"query prefix", "/v1/models?token=" + kToken.substr(0, 10), "", "", false},
      {"empty token", "/v1/models?token=", "", "", false},
  };
  for (const Case& c : cases) {
    std::string reply = http_exchange(running.port, request("GET " + c.target, c.headers, c.body));
    EXPECT_EQ(status_line(reply), c.accepted ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Unauthorized") << c.name;
  }
}

TEST_F(Service, OnlyTheFirstReadOfAtMost8192BytesIsSeen) {
  RunningServer running;
  const std::string job = "{\"inputPath\":\"a\",\"outputPath\":\"b\",\"pad\":\"";
  std::string cut_body = request("POST /v1/jobs/transcode", auth(), job);
  // Pads the request to exactly 10000 bytes. Two are kept back for the quote and the brace that
  // close the JSON, which therefore parses only if it is read to its end.
  cut_body += std::string(10000 - cut_body.size() - 2, 'p') + "\"}";
  ASSERT_EQ(cut_body.size(), 10000u);
  // The 9000 bytes of padding push the Authorization line past byte 8192, out of reach of the
  // single read.
  std::string late_token = request("GET /v1/models", "X-Pad: " + std::string(9000, 'p') + "\r\n" + auth());
  struct Case {
    std::string name;
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"JSON body cut at 8192 bytes", cut_body, "HTTP/1.1 400 Bad Request"},
      {"token after 8192 bytes", late_token, "HTTP/1.1 401 Unauthorized"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_line(http_exchange(running.port, c.request)), c.status) << c.name;

  // Headers and body in two writes, the body too late for the single read.
  int fd = connect_loopback(running.port);
  // Expect: 100-continue asks for an interim reply before the body. Were one sent, body_of would
  // cut after that one and the comparison below would fail.
  std::string head = request("POST /v1/jobs/transcode", auth() + "Expect: 100-continue\r\n");
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // Leaves the service time to read the head and answer it. Sent at once, the body could still
  // arrive in the same read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string body = "{\"inputPath\":\"a\",\"outputPath\":\"b\"}";
  ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  std::string reply = read_to_end(fd);
  ::close(fd);
  // A body that comes too late counts as no body, so the reply is the one for missing paths.
  EXPECT_EQ(body_of(reply), "{\"error\":\"inputPath and outputPath required\"}");
}

// The reply up to the connection's end; an end by a reset is marked, as a client that reads until the
// close sees it (it may throw away what it read).
std::string read_to_clean_end(int fd) {
  set_receive_timeout(fd, std::chrono::seconds(20));
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Unlike read_to_end, this does not take an error for an end. A reset gives the text read so
    // far followed by <Connection reset by peer>, and 20 seconds of silence also end in a marked
    // error.
    if (n < 0) return out + "<" + std::strerror(errno) + ">";
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

TEST_F(Service, ARequestLongerThanTheReadGetsItsReplyNotAReset) {
  RunningServer running;
  // The head alone is longer than 8192 bytes, so input is left over when the reply goes out. On
  // Linux, closing a TCP socket that still has unread input sends a reset, which can cost the
  // client a reply it has not read yet.
  const std::string long_head = request("POST /v1/jobs/transcode", auth() + "X-Pad: " + std::string(9000, 'p') + "\r\n",
                                        "{\"inputPath\":\"/a\",\"outputPath\":\"/b\"}");
  int fd = connect_loopback(running.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, long_head.data(), long_head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(long_head.size()));
  // Read only once the service is done with the connection: its end of the reply, or a reset.
  pollfd pfd{fd, POLLRDHUP, 0};
  // POLLRDHUP comes when the other side has shut down its sending half, and poll reports errors
  // and hang-ups without being asked. Reading earlier could fetch the reply ahead of a reset and
  // so hide it.
  ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
  std::string reply = read_to_clean_end(fd);
  ::close(fd);
  // The paths sent are absolute and complete, but they lie beyond the single read, hence the reply
  // for missing ones.
  EXPECT_EQ(reply, json_reply("400 Bad Request", "{\"error\":\"inputPath and outputPath required\"}"));
}

TEST_F(Service, AnIdleConnectionBlocksNobodyAndIsClosedAfterItsDeadline) {
  // Two seconds leave time to serve the ten clients while the idle connection is still open, and
  // yet let the test see it closed.
  RunningServer running(ServerOptions{.read_deadline = std::chrono::milliseconds(2000)});
  int idle = connect_loopback(running.port);
  ASSERT_GE(idle, 0);
  // The vector has its full size from the start and each thread writes only its own element, so
  // the references stay valid and no lock is needed. The replies are read after the joins.
  std::vector<std::string> replies(10);
  std::vector<std::thread> clients;
  for (auto& reply : replies)
    clients.emplace_back(
        [&reply, port = running.port] { reply = status_line(http_exchange(port, request("GET /health"))); });
  for (auto& t : clients) t.join();
  for (const auto& reply : replies) EXPECT_EQ(reply, "HTTP/1.1 200 OK");

  char byte;
  // This has to run within the idle connection's 2000 ms. After the close, recv would return 0
  // here instead of -1.
  EXPECT_EQ(::recv(idle, &byte, 1, MSG_DONTWAIT), -1);  // still open, nothing sent to it
  EXPECT_EQ(errno, EAGAIN);
  // Bounds the next recv. If the time ran out it would return -1, so the 0 expected there can only
  // be an orderly close.
  set_receive_timeout(idle, std::chrono::seconds(20));
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // closed by the service, without a reply
  ::close(idle);
}

TEST_F(Service, HealthProbesTheProgramsOnceAndRefreshesAfterItsInterval) {
  auto bin = home / "bin";
  // Each run of this script appends probe and a newline, 6 bytes, which is how the runs are
  // counted below. It prints qsv before nvenc, while the reply is expected to name nvenc first, so
  // the order in the reply is not taken from the output.
  make_script(bin / "ffmpeg", "echo probe >> \"$LOG\"\nprintf 'h264_qsv\\nh264_nvenc\\n'\n");
  make_script(bin / "whisper-cpp", "exit 0\n");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv log("LOG", (home / "probes").string());
  const std::string caps =
      "{\"capabilities\":{\"ffmpeg\":true,\"hardwareAcceleration\":[\"nvenc\",\"qsv\"],"
      "\"personMatte\":true,\"whisper\":true}";
  struct Case {
    std::chrono::milliseconds refresh;
    size_t probes;
  };
  // With a refresh of 30 seconds the first probe serves all five requests, which leaves 6 bytes.
  // With a refresh of 0 each request probes again, which leaves 5 * 6 = 30.
  for (const Case& c : {Case{std::chrono::milliseconds(30000), 1}, Case{std::chrono::milliseconds(0), 5}}) {
    std::filesystem::remove(home / "probes");
    RunningServer running(ServerOptions{.health_refresh = c.refresh});
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(body_of(http_exchange(running.port, request("GET /health"))).starts_with(caps));
    EXPECT_EQ(read_file(home / "probes").size(), c.probes * 6);
  }
}

// Lowest descriptor number not in use: with the soft limit there, every new descriptor fails.
int lowest_free_descriptor() {
  // fcntl fails on a number that is not open, so the loop stops at the first gap: with 0, 1 and 2
  // open it returns 3. A new descriptor gets the lowest free number and RLIMIT_NOFILE is one above
  // the highest allowed, so a limit of 3 then refuses the next one.
  int fd = 0;
  while (::fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

TEST_F(Service, AnAcceptErrorIsLoggedAndTheServiceGoesOn) {
  RunningServer running(ServerOptions{.accept_pause = std::chrono::milliseconds(50)});
  LogCapture::instance().clear();
  // The client's socket is made before the limit drops, since none could be made afterwards.
  // Connecting it needs no further descriptor.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Sanitizer builds check dynamic types through a pipe the first time they meet a type; meet the ones
  // used while no descriptor is left beforehand.
  sleep_for(std::stop_token(), std::chrono::milliseconds(1));
  (void)LogCapture::instance().text();
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
  ::setrlimit(RLIMIT_NOFILE, &tight);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(running.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listener's queue, so this succeeds although the
  // service has no descriptor left to accept it with.
  int connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The outcome is only kept here and asserted after the limit is back. An ASSERT that returned
  // earlier would leave the whole process without descriptors.
  bool logged = LogCapture::instance().wait_for("[Helper][Server] Accept error: Too many open files (os error 24)");
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(logged) << LogCapture::instance().text();
  std::string get = request("GET /health");
  ::send(client, get.data(), get.size(), MSG_NOSIGNAL);
  // The connection whose accept failed has stayed in the queue, and the service answers it once it
  // can get a descriptor again.
  EXPECT_EQ(status_line(read_to_end(client)), "HTTP/1.1 200 OK");
  ::close(client);
}

// Listeners on the helper's ports, as another program would hold them. Ports someone else holds
// already (the application's own helper, say) are left to them: only the still-free ones are taken
// here, at most `limit` of them, lowest first.
struct HeldPorts {
  explicit HeldPorts(std::uint16_t first, std::uint16_t last, size_t limit = SIZE_MAX) {
    // The counter is wider than a port number, so a last of 65535 ends the loop. A 16-bit counter
    // would wrap to 0 and never pass it.
    for (std::uint32_t port = first; port <= last && ports.size() < limit; ++port) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // SO_REUSEADDR lets bind take a port on which only finished connections linger. On Linux a
      // port with a live listener is still refused, which is what tells the taken ports from the
      // free ones.
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0) {
        fds.push_back(fd);
        ports.push_back(static_cast<std::uint16_t>(port));
      } else {
        ::close(fd);
      }
    }
  }
  ~HeldPorts() {
    for (int fd : fds) ::close(fd);
  }
  // Lets the last held port go, for the helper to take.
  std::uint16_t release_last() {
    ::close(fds.back());
    // Both lists lose their last entry together, which keeps fds[i] on ports[i], and the
    // destructor does not close the same descriptor twice. At least one port must be held, since
    // back() needs an element.
    fds.pop_back();
    std::uint16_t port = ports.back();
    ports.pop_back();
    return port;
  }
  std::vector<int> fds;
  std::vector<std::uint16_t> ports;
};

// The start of the log line for a busy port. The reason follows it in the log, so searches that
// use only this part match whatever the reason was.
std::string busy_line(std::uint16_t port) { return "[Helper][Server] Port " + std::to_string(port) + " busy"; }

TEST_F(Service, ABusyPortIsSkipped) {
  const auto lockfile = home / ".zamrel" / "helper.json";
  // The first two free ports: the helper meets the first busy and takes the second.
  HeldPorts held(kFirstPort, kLastPort, 2);
  if (held.ports.size() < 2) GTEST_SKIP() << "fewer than two ports of the helper's range are free";
  // The list is in rising order: its first port stays held for the helper to run into, and the
  // second is let go just before the search starts.
  const std::uint16_t taken = held.ports[0];
  const std::uint16_t expected = held.release_last();
  LogCapture::instance().clear();
  std::stop_source stop;
  auto server = start_helper_server(stop.get_token(), {});
  ASSERT_TRUE(server);
  // The comma is part of the search so that the number has to end there.
  EXPECT_NE(read_file(lockfile).find("\"port\": " + std::to_string(expected) + ","), std::string::npos);
  const std::string log = LogCapture::instance().text();
  EXPECT_NE(log.find("[debug] " + busy_line(taken) + " (Address already in use (os error 98)), trying next..."),
            std::string::npos)
      << log;
  // Each port below the expected one is busy, held either here or by another program, so each must
  // have left its own line in the log.
  for (std::uint32_t port = kFirstPort; port < expected; ++port)
    EXPECT_NE(log.find(busy_line(static_cast<std::uint16_t>(port))), std::string::npos) << port << "\n" << log;
  EXPECT_NE(log.find("[info] [Helper][Server] Bound successfully to 127.0.0.1:" + std::to_string(expected)),
            std::string::npos)
      << log;
  stop.request_stop();
  server->join();
}

TEST_F(Service, AllPortsBusyMeansNoLockfile) {
  const auto lockfile = home / ".zamrel" / "helper.json";
  // Stands for the lockfile of an earlier run, which a failed start must leave as it is.
  write_file(lockfile, "old");
  // Ports that cannot be taken here are in use already, so either way the whole range is busy from
  // now on.
  HeldPorts rest(kFirstPort, kLastPort);
  LogCapture::instance().clear();
  std::stop_source stop;
  EXPECT_FALSE(start_helper_server(stop.get_token(), {}));
  EXPECT_EQ(read_file(lockfile), "old");
  const std::string log = LogCapture::instance().text();
  // The range is written out in the expected text, so a change to kFirstPort or kLastPort has to
  // be made here as well.
  EXPECT_NE(log.find("[app_lib::helper][error] [Helper] Failed to start helper server: Could not bind to any port in "
                     "range 48123-48135"),
            std::string::npos)
      << log;
  for (std::uint32_t port = kFirstPort; port <= kLastPort; ++port)
    EXPECT_NE(log.find(busy_line(static_cast<std::uint16_t>(port))), std::string::npos) << port << "\n" << log;
}

TEST_F(Service, JobPathsMustBeAbsoluteWithoutDotParts) {
  RunningServer running;
  auto refused = [](const std::string& member) {
    return "{\"error\":\"" + member + " must be an absolute path without '.' or '..' components\"}";
  };
  struct Case {
    std::string route;
    std::string body;
    std::string reply;  // empty: accepted
  };
  const Case cases[] = {
      {"transcode", R"({"inputPath":"clip.mov","outputPath":"/out.mp4"})", refused("inputPath")},
      {"transcode", R"({"inputPath":"/media/./clip.mov","outputPath":"/out.mp4"})", refused("inputPath")},
      {"transcode", R"({"inputPath":"/clip.mov","outputPath":"out/clip.mp4"})", refused("outputPath")},
      {"transcode", R"({"inputPath":"/clip.mov","outputPath":"/media/../../etc/clip.mp4"})", refused("outputPath")},
      {"transcode", R"({"inputPath":"/clip.mov","outputPath":"/media/out/.."})", refused("outputPath")},
      {"transcode", R"({"inputPath":"../clip.mov","outputPath":"out.mp4"})", refused("inputPath")},
      {"transcribe", R"({"audioPath":"./talk.wav"})", refused("audioPath")},
      {"transcode", R"({"inputPath":"/clip.mov","outputPath":"/media/out.mp4\u0000.sh"})", refused("outputPath")},
      {"person-matte", R"({"videoPath":"/v/../clip.mov","outputPath":"/m.mov"})", refused("videoPath")},
      {"person-matte", R"({"videoPath":"/clip.mov","outputPath":"m.mov"})", refused("outputPath")},
      {"transcode", R"({"inputPath":"/media//clip.mov","outputPath":"/out dir/..clip...mp4"})", ""},
      {"transcribe", R"({"audioPath":"/talk.wav"})", ""},
  };
  for (const Case& c : cases) {
    std::string reply = http_exchange(running.port, request("POST /v1/jobs/" + c.route, auth(), c.body));
    if (c.reply.empty()) {
      // A 202 says only that a job was made. PATH holds no programs here, and how the job ends is
      // not looked at.
      EXPECT_EQ(status_line(reply), "HTTP/1.1 202 Accepted") << c.body;
    } else {
      EXPECT_EQ(reply, json_reply("400 Bad Request", c.reply)) << c.body;
    }
  }
}

// 100 / 4 gives 25. For 2 the quarter would be 0 and no connection could be served, so the result
// is at least 1. A quarter of 1024 is 256, which already meets the ceiling, and an unlimited count
// ends there too.
TEST(ConnectionCap, AQuarterOfTheDescriptorsAtMostTheCeiling) {
  EXPECT_EQ(connection_cap(1024), kMaxConnections);
  EXPECT_EQ(connection_cap(RLIM_INFINITY), kMaxConnections);
  EXPECT_EQ(connection_cap(100), 25u);
  EXPECT_EQ(connection_cap(2), 1u);
}

// The clients run in a child, so their descriptors do not count against the service's limit. They
// connect in order, which is the order the service accepts them in.
constexpr const char* kIdleClients = R"PY(import resource, socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
health = socket.create_connection(("127.0.0.1", port))
health.settimeout(20)
health.sendall(b"GET /health HTTP/1.1\r\n\r\n")
reply = b""
while True:
    piece = health.recv(4096)
    if not piece:
        break
    reply += piece
print(reply.split(b"\r\n")[0].decode())
closed = 0
for s in idle:
    s.setblocking(False)
    try:
        if s.recv(1) == b"":
            closed += 1
    except BlockingIOError:
        pass
print(closed)
)PY";

TEST_F(Service, IdleClientsBeyondTheDescriptorLimitLeaveTheServiceAnswering) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  // The service gets roughly 200 descriptors beyond those the test process already has open.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor() + 200);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Declared before the server and so destroyed after it: the limit goes back up once the service
  // has ended, also when an ASSERT leaves the test early.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  // Say the lowest free number was 10: the limit is 210, the cap 210 / 4 = 52 unless
  // kMaxConnections is lower, and 630 idle clients connect. With the health request that makes 631
  // connections, so at least 631 - 52 = 579 idle ones must have been closed.
  const std::size_t cap = connection_cap(tight.rlim_cur);
  const std::size_t clients = 3 * tight.rlim_cur;  // far more than the service has descriptors
  // Deadlines longer than the client waits: only closing idle connections at the cap makes room.
  RunningServer running(ServerOptions{.read_deadline = std::chrono::minutes(10)});
  ASSERT_NE(running.port, 0);
  // A child inherits the tight limit, so the script first raises its own soft limit to the hard
  // one. The hard limit has to leave room for a socket per client.
  auto run = run_child(
      {.argv = {system_python3().string(), "-c", kIdleClients, std::to_string(running.port), std::to_string(clients)}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->succeeded()) << run->err;
  std::istringstream out(run->out);
  std::string status;
  std::size_t closed = 0;
  // The script prints two lines: the status line of the health reply, then the number of idle
  // sockets on which it found the connection ended.
  std::getline(out, status);
  out >> closed;
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  // Idle ones were closed, at least one for each newcomer past the cap (the health request too).
  EXPECT_GE(closed, clients + 1 - cap);
}

// The job's id and the status its 202 gave; the whole reply as the id when it was refused.
struct Accepted {
  std::string id;
  std::string status;
};
Accepted post_transcode(std::uint16_t port, const std::filesystem::path& input, const std::filesystem::path& output) {
  auto reply = body_of(http_exchange(
      port, request("POST /v1/jobs/transcode", auth(),
                    nlohmann::json{{"inputPath", input.string()}, {"outputPath", output.string()}}.dump())));
  // With exceptions off, text that is not JSON parses to a discarded value, which is not an
  // object. The raw reply then travels on as the id and shows up in the check that fails.
  auto created = nlohmann::json::parse(reply, nullptr, false);
  if (!created.is_object() || !created.contains("jobId")) return {reply, ""};
  return {created["jobId"].get<std::string>(), created.value("status", "")};
}
std::string create_transcode(std::uint16_t port, const std::filesystem::path& input,
                             const std::filesystem::path& output) {
  return post_transcode(port, input, output).id;
}

// Asks over HTTP as a client would, not through the table. nullopt stands for any reply other than
// 200, such as the 404 for a record that has been dropped.
std::optional<std::string> job_status(std::uint16_t port, const std::string& id) {
  auto reply = http_exchange(port, request("GET /v1/jobs/" + id, auth()));
  if (status_line(reply) != "HTTP/1.1 200 OK") return std::nullopt;
  return nlohmann::json::parse(body_of(reply))["status"].get<std::string>();
}

TEST_F(Service, JobsRunAFewAtATimeOnOneEncoderProbe) {
  auto bin = home / "bin";
  // A run logs start, waits for the release file to appear, logs end and fails with exit code 1.
  // sleep is called by its full path because PATH holds only the test's own folder.
  const std::string waits =
      "echo start >> \"$LOG\"\nwhile [ ! -e \"$RELEASE\" ]; do /bin/sleep 0.02; done\n"
      "echo end >> \"$LOG\"\nexit 1\n";
  // Writes an ffmpeg that tells a probe from a run by its first argument. A probe goes to a log of
  // its own and exits before the waiting part, so the two kinds can be counted apart. Calling this
  // again replaces the script in the same place.
  auto ffmpeg_listing = [&](const std::string& listing) {
    make_script(bin / "ffmpeg", "if [ \"$1\" = -encoders ]; then echo probe >> \"$LOG.probes\"; printf '%s\\n' '" +
                                    listing + "'; exit 0; fi\n" + waits);
  };
  ffmpeg_listing("V..... libx264");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv log("LOG", (home / "runs").string());
  ScopedEnv release("RELEASE", (home / "release").string());
  RunningServer running;
  JobTable& table = *running.server->jobs();

  // Must be greater than kMaxRunningJobs, so that the last job is still waiting when it is
  // cancelled below.
  constexpr std::size_t kJobs = 8;
  std::vector<std::string> ids;
  std::vector<std::string> accepted;
  for (std::size_t i = 0; i < kJobs; ++i) {
    auto job = post_transcode(running.port, home / ("missing-" + std::to_string(i) + ".mov"), home / "out.mp4");
    ids.push_back(job.id);
    accepted.push_back(job.status);
  }
  // Counts the runs begun so far. The log does not exist before the first run writes to it, hence
  // the check.
  auto starts = [&] {
    std::string runs = std::filesystem::exists(home / "runs") ? read_file(home / "runs") : "";
    std::size_t n = 0;
    for (std::size_t at = runs.find("start"); at != std::string::npos; at = runs.find("start", at + 1)) ++n;
    return n;
  };
  // Waits up to a minute, 6000 times 10 ms, until as many programs run as are allowed. Only then
  // are the statuses read, with each running job held by its script.
  for (int i = 0; i < 6000 && starts() < kMaxRunningJobs; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> statuses;
  for (const auto& id : ids) statuses.push_back(job_status(running.port, id).value_or("missing"));
  // Jobs get their places in the order of creation. With kMaxRunningJobs at 2, for instance, the
  // first two are processing and the other six queued.
  std::vector<std::string> expected(kJobs, "queued");
  std::fill_n(expected.begin(), kMaxRunningJobs, "processing");
  EXPECT_EQ(statuses, expected);
  // The 202 already told each job's client whether it runs or waits for its turn.
  EXPECT_EQ(accepted, expected);
  // A job cancelled while it waits for its turn never starts.
  EXPECT_EQ(http_exchange(running.port, request("DELETE /v1/jobs/" + ids.back(), auth())),
            json_reply("200 OK", "{\"status\":\"cancelled\"}"));

  // The file stays in place, so jobs that start from here on run straight through, including the
  // one created after ffmpeg is replaced.
  write_file(home / "release", "");
  for (const auto& id : ids) wait_for_end(table, id);
  // Leaves out the last job, which was cancelled and is checked on its own below.
  for (std::size_t i = 0; i + 1 < kJobs; ++i) {
    auto job = table.snapshot(ids[i]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status, JobStatus::Failed) << i;
    EXPECT_EQ(job->error, "FFmpeg exited with error: Some(1)") << i;
  }
  EXPECT_EQ(table.snapshot(ids.back())->status, JobStatus::Cancelled);
  // Replays the log to find how many programs ran at the same time: start, start, end, start gives
  // 1, 2, 1, 2 and a peak of 2. Each script logs its start before its end, so the unsigned count
  // does not go below zero.
  std::size_t at_once = 0, most = 0;
  std::istringstream runs(read_file(home / "runs"));
  for (std::string line; std::getline(runs, line);) {
    at_once = line == "start" ? at_once + 1 : at_once - 1;
    most = std::max(most, at_once);
  }
  EXPECT_EQ(starts(), kJobs - 1);
  EXPECT_EQ(most, kMaxRunningJobs);
  // Seven jobs ran but only one probe was made, so the list of encoders is kept from one job to
  // the next.
  EXPECT_EQ(read_file(home / "runs.probes"), "probe\n");

  // A new build of ffmpeg in the same place is probed afresh.
  ffmpeg_listing("V..... libx264\nV..... h264_qsv");
  wait_for_end(table, create_transcode(running.port, home / "missing.mov", home / "out.mp4"));
  EXPECT_EQ(read_file(home / "runs.probes"), "probe\nprobe\n");
}

TEST_F(Service, EndedJobRecordsAreDroppedPastTheirLimitsButNeverARunningOne) {
  auto bin = home / "bin";
  // The script finds the job to hold by comparing its third argument with HOLD. It therefore
  // counts on the service passing the input path in that position; if that changed, the held job
  // would fail like the others.
  make_script(bin / "ffmpeg",
              "if [ \"$1\" = -encoders ]; then exit 0; fi\n"
              "if [ \"$3\" = \"$HOLD\" ]; then while [ ! -e \"$RELEASE\" ]; do /bin/sleep 0.02; done; exit 0; fi\n"
              "exit 1\n");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv hold_input("HOLD", (home / "hold.mov").string());
  struct Case {
    std::string name;
    JobLimits limits;
    std::size_t failed_kept;        // of the newest failed jobs, while the held one runs
    std::size_t failed_kept_after;  // once the held one has ended too
    bool held_kept;
  };
  // By count, three ended records stay. While the held job runs these are the three newest
  // failures; once it ends it takes one of the places itself, which leaves two. By age, a
  // retention of zero drops a record as soon as its job has ended, so the held one is found only
  // while it runs.
  const Case cases[] = {
      {"by count", JobLimits{.max_ended = 3}, 3, 2, true},
      {"by age", JobLimits{.ended_retention = std::chrono::seconds(0)}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One file for each case, since a file left over from the first would let the held job of the
    // second through at once.
    const auto release_file = home / ("release-" + c.name);
    ScopedEnv release("RELEASE", release_file.string());
    RunningServer running(ServerOptions{.jobs = c.limits});
    JobTable& table = *running.server->jobs();
    const std::string held = create_transcode(running.port, home / "hold.mov", home / "out.mp4");
    std::vector<std::string> failed;
    for (int i = 0; i < 10; ++i) {
      failed.push_back(create_transcode(running.port, home / "missing.mov", home / "out.mp4"));
      // Waiting for each job before the next is created makes the order of ending the order of
      // creation, which is what newest relies on. A record already dropped ends the wait too,
      // since wait_for_end returns when it finds no job.
      wait_for_end(table, failed.back());
    }
    EXPECT_EQ(job_status(running.port, held), "processing");
    auto kept = [&] {
      std::vector<bool> found;
      for (const auto& id : failed) found.push_back(job_status(running.port, id).has_value());
      return found;
    };
    // The expected pattern with only the last n still found: of ten jobs, newest(3) is seven times
    // false and then three times true.
    auto newest = [&](std::size_t n) {
      std::vector<bool> found(failed.size(), false);
      std::fill(found.end() - static_cast<long>(n), found.end(), true);
      return found;
    };
    EXPECT_EQ(kept(), newest(c.failed_kept));

    write_file(release_file, "");
    wait_for_end(table, held);
    EXPECT_EQ(job_status(running.port, held), c.held_kept ? std::optional<std::string>("completed") : std::nullopt);
    EXPECT_EQ(kept(), newest(c.failed_kept_after));
  }
}

// A one-second clip with video and sound, made by the real ffmpeg.
void make_clip(const std::filesystem::path& clip) {
  std::filesystem::create_directories(clip.parent_path());
  // ffmpeg makes both the picture and the tone itself, so no media file is needed, but the real
  // program must be at /usr/bin/ffmpeg. The streams are mpeg4 and PCM, neither of which a
  // transcode is expected to leave in its output.
  auto made =
      run_child({.argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", clip.string()}});
  // A failing ASSERT returns only from this function. The calling test records the failure and
  // goes on.
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->err : made.error());
}

// The processes whose parent is this test process (zombies included) and whose command line contains
// `needle`.
std::vector<pid_t> children_of_this_process(const std::string& needle = "") {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    // Only entries made up of digits are processes; the rest of /proc is passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + name + "/stat");
    // The second field is the program's name in parentheses, and the name may itself hold spaces
    // and parentheses. Counting from the last one avoids that: in 4242 (a) b) S 17, what follows
    // it is the state S and the parent 17.
    auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));  // state, then the parent's id
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid()) continue;
    // The command line of a zombie is empty. The default needle is found in it, so zombies count
    // then, while a search for a name leaves them out.
    if (read_file("/proc/" + name + "/cmdline").find(needle) == std::string::npos) continue;
    found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

// Polls for about 30 seconds, 3000 times 10 ms, plus the time the condition itself takes. One last
// call after the final sleep decides the result.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Inputs that nobody writes: ffmpeg blocks opening one (and takes no notice of SIGTERM there).
struct StuckInputs {
  explicit StuckInputs(const std::filesystem::path& dir) : dir(dir) {}
  std::filesystem::path make(const std::string& name) {
    auto path = dir / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    fifos.push_back(path);
    return path;
  }
  // Whatever still waits on one gets its end of input, so no test leaves a program behind.
  ~StuckInputs() {
    for (const auto& fifo : fifos) {
      // With O_NONBLOCK, opening a fifo for writing fails at once if nobody has it open for
      // reading, where a plain open would block. If a program does wait on it, opening and closing
      // it gives that program an end of input.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  std::filesystem::path dir;
  std::vector<std::filesystem::path> fifos;
};

TEST_F(Service, CancelAndTheStopOfTheServiceEndTheProgramsOfStuckJobs) {
  auto bin = home / "bin";
  link_program(bin, "ffmpeg", "/usr/bin/ffmpeg");
  ScopedEnv path("PATH", bin.string());
  const auto clip = home / "media" / "clip.mkv";
  make_clip(clip);
  StuckInputs stuck(home.path());
  // Held through a pointer so that reset() below can stop the service in the middle of the test.
  // It is declared after stuck, so on an early return the service is stopped first and the fifos
  // are released afterwards.
  auto running = std::make_unique<RunningServer>();
  const std::uint16_t port = running->port;
  const std::shared_ptr<JobTable> table = running->server->jobs();  // outlives the server
  auto start_stuck = [&](const std::string& name) {
    return create_transcode(port, stuck.make(name), home / (name + ".mp4"));
  };
  // The names of the fifos stand on the command lines of their programs, which is how these are
  // told from other children.
  auto stuck_programs = [] { return children_of_this_process("stuck-").size(); };

  const std::vector<std::string> cancelled = {start_stuck("stuck-1"), start_stuck("stuck-2")};
  ASSERT_TRUE(eventually([&] { return stuck_programs() == 2; }));
  const std::string valid = create_transcode(port, clip, home / "media" / "out.mp4");
  // Two stuck programs take both places, so this job has to wait. The test counts on two jobs
  // being allowed at a time.
  EXPECT_EQ(job_status(port, valid), "queued");
  for (const auto& id : cancelled)
    EXPECT_EQ(http_exchange(port, request("DELETE /v1/jobs/" + id, auth())),
              json_reply("200 OK", "{\"status\":\"cancelled\"}"));
  // The job can complete only if the cancels really freed a place. The two programs would not have
  // ended by themselves, as nobody writes to their inputs.
  JobState done = wait_for_end(*table, valid, std::chrono::seconds(30));
  EXPECT_EQ(job_status_text(done.status), "completed") << done.error.value_or("");
  // Without a needle zombies count as well, so the programs must have been reaped and not merely
  // killed.
  EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }));
  for (const auto& id : cancelled) EXPECT_EQ(job_status(port, id), "cancelled");

  // Two more stuck ones run and a third waits; the service's stop ends them before it returns.
  const std::vector<std::string> stopped = {start_stuck("stuck-3"), start_stuck("stuck-4"), start_stuck("stuck-5")};
  ASSERT_TRUE(eventually([&] { return stuck_programs() == 2; }));
  // Requests the stop and joins the service. The check that follows is made once, without
  // retrying, so the programs must be gone by the time the join returns.
  running.reset();
  EXPECT_TRUE(children_of_this_process().empty());
  // Jobs ended by the service's stop are recorded as failed, even stuck-5, which was still waiting
  // for its turn. In this test only a client's DELETE leads to cancelled.
  for (const auto& id : stopped) EXPECT_EQ(job_status_text(table->snapshot(id)->status), "failed") << id;
}

// What an outside client does: read the lockfile, authenticate, start every kind of job with the real
// ffmpeg doing the transcode, poll them to their end and list the models.
TEST_F(Service, AnOutsideClientRunsJobsThroughTheLockfile) {
  auto bin = home / "bin";
  link_program(bin, "ffmpeg", "/usr/bin/ffmpeg");
  link_program(bin, "python3", system_python3());
  // Walks through its arguments to find the folder given after --output_dir and writes its answer
  // there as clip.json, named after the stem of clip.mkv. The answer has no word list.
  make_script(bin / "whisper",
              "while [ $# -gt 0 ]; do [ \"$1\" = --output_dir ] && dir=$2; shift; done\n"
              "printf '%s' '{\"text\":\"hello\",\"language\":\"en\",\"duration\":1}' > \"$dir/clip.json\"\n");
  write_file(home / "modules" / "torch" / "__init__.py",
             "class _B:\n    @staticmethod\n    def is_available():\n        return True\n"
             "class backends:\n    mps = _B\ncuda = _B\n");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv pythonpath("PYTHONPATH", (home / "modules").string());
  const auto clip = home / "media" / "clip.mkv";
  make_clip(clip);

  LogCapture::instance().clear();
  std::stop_source stop;
  auto server = start_helper_server(stop.get_token(), {});
  ASSERT_TRUE(server);
  const auto lockfile = home / ".zamrel" / "helper.json";
  struct stat st {};
  ASSERT_EQ(::stat(lockfile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto info = nlohmann::json::parse(read_file(lockfile));
  // This service makes its own token, so the test has to take it from the lockfile as any client
  // would.
  const std::string token = info["token"];
  const auto port = info["port"].get<std::uint16_t>();
  EXPECT_EQ(info["pid"], ::getpid());
  EXPECT_EQ(info["version"], "2.0.8");
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";

  EXPECT_NE(body_of(http_exchange(port, request("GET /health"))).find("\"ffmpeg\":true"), std::string::npos);
  EXPECT_EQ(status_line(http_exchange(port, request("GET /v1/models", bearer))), "HTTP/1.1 200 OK");
  // auth() carries the fixed token of the other tests, which is well formed but not the one of
  // this service.
  EXPECT_EQ(status_line(http_exchange(port, request("GET /v1/models", auth()))), "HTTP/1.1 401 Unauthorized");

  const std::string out = (home / "media" / "out.mp4").string();
  struct Case {
    std::string route, body, result;
  };
  const Case cases[] = {
      {"transcode", "{\"inputPath\":\"" + clip.string() + "\",\"outputPath\":\"" + out + "\"}",
       "{\"outputPath\":\"" + out + "\"}"},
      {"transcribe", "{\"audioPath\":\"" + clip.string() + "\",\"language\":\"auto\"}",
       "{\"duration\":1.0,\"language\":\"en\",\"text\":\"hello\",\"words\":[]}"},
      {"person-matte", "{\"videoPath\":\"" + clip.string() + "\",\"outputPath\":\"/m.mov\"}",
       "{\"fps\":30.0,\"frame_count\":100,\"height\":1080,\"matte_path\":\"/m.mov\",\"width\":1920}"},
  };
  for (const Case& c : cases) {
    auto created =
        nlohmann::json::parse(body_of(http_exchange(port, request("POST /v1/jobs/" + c.route, bearer, c.body))));
    const std::string id = created["jobId"];
    nlohmann::json job;
    // Polls for up to a minute. Each job has ended before the next is created, so none has to
    // queue behind another; the loop counts on that, as it stops at any status other than
    // processing.
    for (int i = 0; i < 6000; ++i) {
      job = nlohmann::json::parse(body_of(http_exchange(port, request("GET /v1/jobs/" + id, bearer))));
      if (job["status"] != "processing") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(job["status"], "completed") << c.route << ": " << job.dump();
    EXPECT_EQ(job["result"].dump(), c.result) << c.route;
  }
  // The clip went in as mpeg4 and PCM, so h264 and aac can only come from a transcode that really
  // ran.
  auto probe = run_child(
      {.argv = {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->out, "h264\naac\n");

  stop.request_stop();
  server->join();
  // Read after the join, so that the lines written while the service ends are included in the
  // search for the token below.
  const std::string log = LogCapture::instance().text();
  EXPECT_NE(
      log.find("[Helper] Helper server live on http://127.0.0.1:" + std::to_string(port) + " (Adobe extension ready)"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("[Helper] Lockfile written to \"" + lockfile.string() + "\" (port: " + std::to_string(port) + ")"),
            std::string::npos)
      << log;
  // The capture takes Debug lines too, so the token must not appear at any level the loggers
  // write.
  EXPECT_EQ(log.find(token), std::string::npos);
}

}  // namespace
}  // namespace zamrel
