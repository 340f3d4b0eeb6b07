// ZAMREL_FUZZ_CASES=10000 (default 2000) and ZAMREL_FUZZ_SEED=<n> run the full set by hand:
//   ZAMREL_FUZZ_CASES=10000 ./helper-fuzz-test
// Random and mutated requests to the media helper's loopback service: bad request lines, huge
// headers, bodies longer or shorter than declared, slow clients and 200 connections at once. Every
// answer is well formed, /health keeps answering, and no descriptor is left open afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp-dir.h"
#include "fuzz-support.h"
#include "helper/ffmpeg.h"
#include "helper/programs.h"
#include "helper/server.h"
#include "helper/whisper.h"
#include "runtime/unique-fd.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
using fuzz::Generator;
using zamrel::testing::TempDir;

const std::string kToken = "feedfacecafebeef00112233445566778899aabbccddeeff0011223344556677";

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the service may close early on purpose
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything until the service closes; `timed_out` when it did not within the receive timeout.
std::string read_reply(int fd, bool& timed_out) {
  std::string out;
  char buffer[4096];
  timed_out = false;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out = true;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The requests mutations start from: every route, with and without the token.
std::vector<std::string> seed_requests(const TempDir& dir) {
  const std::string auth = "Authorization: Bearer " + kToken + "\r\n";
  const std::string in = (dir / "in.mov").native();
  const std::string out = (dir / "out.mov").native();
  auto post = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  return {
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "OPTIONS /v1/jobs/transcribe HTTP/1.1\r\nOrigin: x\r\n\r\n",
      "GET /v1/models HTTP/1.1\r\n" + auth + "\r\n",
      "GET /v1/models?token=" + kToken + " HTTP/1.1\r\n\r\n",
      "GET /v1/jobs/abc HTTP/1.1\r\n" + auth + "\r\n",
      "DELETE /v1/jobs/abc HTTP/1.1\r\n" + auth + "\r\n",
      "PUT /v1/models HTTP/1.1\r\n\r\n",
      post("/v1/jobs/transcribe", R"({"audioPath":")" + in + R"(","language":"en","model":"base"})"),
      post("/v1/jobs/transcode", R"({"inputPath":")" + in + R"(","outputPath":")" + out + R"("})"),
      post("/v1/jobs/person-matte", R"({"videoPath":")" + in + R"(","outputPath":")" + out + R"("})"),
  };
}

bool well_formed(const std::string& reply) {
  static const char* kStatuses[] = {"HTTP/1.1 200 ", "HTTP/1.1 202 ", "HTTP/1.1 204 ",
                                    "HTTP/1.1 400 ", "HTTP/1.1 401 ", "HTTP/1.1 404 "};
  for (const char* status : kStatuses)
    if (reply.starts_with(status)) return reply.find("\r\n\r\n") != std::string::npos;
  return false;
}

class HelperFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("TMPDIR", home.path().c_str(), 1);
    // No program to find: no job runs anything, whatever paths a mutated body names.
    ::setenv("PATH", (home / "no-programs").c_str(), 1);
    if (find_ffmpeg() || find_whisper_cli() || find_python3())
      GTEST_SKIP() << "a media program is installed outside PATH; fuzzed jobs could run it on fuzzed paths";
  }
  TempDir home;
};

// The health route answers 200 on a fresh connection.
bool health_answers(std::uint16_t port) {
  UniqueFd fd = connect_to(port);
  if (!fd) return false;
  send_bytes(fd.get(), "GET /health HTTP/1.1\r\n\r\n");
  bool timed_out = false;
  return read_reply(fd.get(), timed_out).starts_with("HTTP/1.1 200 OK\r\n");
}

// 200 clients connect first and then all ask at once.
int crowd(std::uint16_t port) {
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(connect_to(port));
  for (auto& fd : clients)
    if (fd) send_bytes(fd.get(), "GET /health HTTP/1.1\r\n\r\n");
  int answered = 0;
  for (auto& fd : clients) {
    if (!fd) continue;
    bool timed_out = false;
    std::string reply = read_reply(fd.get(), timed_out);
    EXPECT_FALSE(timed_out) << "a crowded client got neither an answer nor a close";
    EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 ")) << reply.substr(0, 80);
    if (reply.starts_with("HTTP/1.1 200 ")) ++answered;
  }
  return answered;
}

// The count of open descriptors once it has held for 200 ms.
std::size_t steady_descriptors() {
  std::size_t count = fuzz::open_descriptors();
  for (int same = 0, rounds = 0; same < 10 && rounds < 250; ++rounds) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = fuzz::open_descriptors();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

TEST_F(HelperFuzz, HostileRequestsAreAnsweredAndLeaveNothingOpen) {
  const std::uint64_t cases = fuzz::case_count(2000);
  const std::uint64_t seed = fuzz::seed(6102);
  const std::size_t before_server = fuzz::open_descriptors();
  std::stop_source stop;
  auto server = HelperServer::create(kToken, {.read_deadline = 300ms, .write_deadline = 2s});
  auto bound = server->start(stop.get_token());
  ASSERT_TRUE(bound) << bound.error();
  const std::uint16_t port = *bound;
  ASSERT_TRUE(health_answers(port));
  // The accept loop opens its reserve descriptor once it runs, and the service's end of the first
  // connection may still be draining when the client has its answer: counted once both are done.
  const std::size_t with_server = steady_descriptors();

  Generator g(seed);
  const auto seeds = seed_requests(home);
  // Slow clients that send a few bytes and then nothing, kept open while the fuzzing goes on.
  std::vector<UniqueFd> idle;
  int crowd_answers = 0;
  for (std::uint64_t i = 0; i < cases; ++i) {
    const std::string where = "case " + std::to_string(i) + " of seed " + std::to_string(seed);
    const std::string& base = seeds[g.below(seeds.size())];
    std::string request;
    bool may_be_cut = false;  // the service closes with bytes unread, so the client may see a reset
    bool split = false;
    switch (g.below(12)) {
      case 0:
        request = g.random_bytes(1 + g.below(9000));
        may_be_cut = request.size() > kRequestBufferBytes;
        break;
      case 1:  // huge headers
        request =
            base.substr(0, base.find("\r\n") + 2) + "X-Fill: " + std::string(10000 + g.below(200000), 'h') + "\r\n\r\n";
        may_be_cut = true;
        break;
      case 2:  // a body longer than declared
        request = base + std::string(g.below(20000), '{');
        may_be_cut = request.size() > kRequestBufferBytes;
        break;
      case 3: {  // a body shorter than declared
        auto at = base.find("Content-Length: ");
        request = at == std::string::npos ? base : base.substr(0, at) + "Content-Length: 99999\r\n\r\n{\"inputPath\"";
        break;
      }
      case 4:
        split = true;
        request = base;
        break;
      case 5:
        if (idle.size() < 20) {
          idle.push_back(connect_to(port));
          if (idle.back()) send_bytes(idle.back().get(), base.substr(0, g.below(base.size())));
        }
        continue;
      case 6: request.clear(); break;  // connect and close at once
      default:
        request = g.mutate(base);
        may_be_cut = request.size() > kRequestBufferBytes;
        break;
    }
    UniqueFd fd = connect_to(port);
    ASSERT_TRUE(fd) << where << ": connect failed";
    if (request.empty()) continue;
    if (split) {
      // A slow client: the service answers what its one read got.
      std::size_t cut = 1 + g.below(request.size());
      send_bytes(fd.get(), std::string_view(request).substr(0, cut));
      std::this_thread::sleep_for(std::chrono::milliseconds(g.below(5)));
      send_bytes(fd.get(), std::string_view(request).substr(cut));
    } else {
      send_bytes(fd.get(), request);
    }
    bool timed_out = false;
    const std::string reply = read_reply(fd.get(), timed_out);
    ASSERT_FALSE(timed_out) << where << ": no answer and no close";
    if (!(may_be_cut && reply.empty())) {
      EXPECT_TRUE(well_formed(reply)) << where << ": " << reply.substr(0, 120);
    }
    if (i % 250 == 249) {
      ASSERT_TRUE(health_answers(port)) << where;
      idle.clear();
    }
    if (i % 1000 == 500) crowd_answers += crowd(port);
    if (::testing::Test::HasFailure()) return;
  }
  idle.clear();
  crowd_answers += crowd(port);
  EXPECT_GT(crowd_answers, 0);
  EXPECT_TRUE(health_answers(port));

  // Every connection task has ended and closed its descriptor.
  auto settle = [](std::size_t expected) {
    for (auto limit = std::chrono::steady_clock::now() + 20s;
         fuzz::open_descriptors() != expected && std::chrono::steady_clock::now() < limit;)
      std::this_thread::sleep_for(20ms);
    return fuzz::open_descriptors();
  };
  EXPECT_EQ(settle(with_server), with_server);
  stop.request_stop();
  server->join();
  EXPECT_EQ(settle(before_server), before_server);
}

}  // namespace
}  // namespace zamrel
