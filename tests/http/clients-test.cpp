// The HTTP client against the scripted loopback server: connection reuse, the read time-out
// before the head and between body pieces, aborts, schemes, headers, and callbacks that throw.
#include "http/clients.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "fixtures/http-fixture.h"

using namespace std::chrono_literals;
using zamrel::Client;
using zamrel::ClientSettings;
using zamrel::ErrorKind;
using zamrel::Handlers;
using zamrel::Request;
using zamrel::ResponseHead;
using zamrel::testing::HttpFixture;
using zamrel::testing::pattern_bytes;
using zamrel::testing::Route;

namespace {

ClientSettings short_limits(std::chrono::milliseconds read_timeout = 300ms) {
  ClientSettings settings;
  settings.connect_timeout = 2s;
  settings.read_timeout = read_timeout;
  return settings;
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// A request body handed out in slices of `slice` bytes, `pause` apart.
// A PUT whose body comes `slice` bytes at a time, `pause` apart, and once, after `stall_at` bytes,
// only after `stall`.
Request slow_put(std::string url, std::size_t size, std::size_t slice, std::chrono::milliseconds pause,
                 std::optional<std::size_t> stall_at = std::nullopt, std::chrono::milliseconds stall = {}) {
  Request request;
  request.method = "PUT";
  request.url = std::move(url);
  request.body_size = size;
  auto offset = std::make_shared<std::size_t>(0);
  request.body_reader = [=](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    if (*offset > 0) std::this_thread::sleep_for(stall_at && *offset == *stall_at ? stall : pause);
    const std::size_t n = std::min({capacity, slice, size - *offset});
    std::fill_n(buffer, n, 'u');
    *offset += n;
    return n;
  };
  return request;
}

// The descriptors this process has open (the listing's own included, the same each time).
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

int fetch_ok(const Client& client, const std::string& url) {
  auto result = client.fetch(get(url));
  if (!result) ADD_FAILURE() << result.error().message;
  return result ? 1 : 0;
}

}  // namespace

TEST(HttpClient, TwoRequestsReuseOneConnection) {
  HttpFixture server;
  server.set_route("/a", {.body = "first"});
  server.set_route("/b", {.body = "second"});
  Client client(short_limits());
  auto one = client.fetch(get(server.url("/a")));
  auto two = client.fetch(get(server.url("/b")));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, "first");
  EXPECT_EQ(two->body, "second");
  EXPECT_EQ(server.connection_count(), 1);
}

TEST(HttpClient, ConnectionIdlePastThePoolTimeIsNotReused) {
  HttpFixture server;
  server.set_route("/a", {.body = "x"});
  ClientSettings settings = short_limits();
  settings.pool_idle = 1s;
  Client client(settings);
  ASSERT_TRUE(client.fetch(get(server.url("/a"))));
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(client.fetch(get(server.url("/a"))));
  EXPECT_EQ(server.connection_count(), 2);
}

TEST(HttpClient, ConcurrentRequestsUseSeparateConnections) {
  HttpFixture server;
  server.set_route("/slow", {.body = pattern_bytes(64), .head_delay = 400ms});
  Client client(short_limits(3s));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += fetch_ok(client, server.url("/slow")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(server.connection_count(), 4);
  // All four go back to the pool and serve the next four without new connections.
  threads.clear();
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += fetch_ok(client, server.url("/slow")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(server.connection_count(), 4);
}

TEST(HttpClient, AtMostTenIdleConnectionsPerHostAreKept) {
  HttpFixture server;
  server.set_route("/slow", {.body = "x", .head_delay = 400ms});
  Client client(short_limits(3s));
  auto round = [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) threads.emplace_back([&] { fetch_ok(client, server.url("/slow")); });
    for (auto& t : threads) t.join();
  };
  round();
  const int first = server.connection_count();
  round();
  // Ten of the first round's connections waited in the pool; the other two had to be opened again.
  EXPECT_EQ(server.connection_count() - first, 2);
}

TEST(HttpClient, ReadTimeOutCoversTheHeadThenEachGapBetweenBodyPieces) {
  struct Case {
    const char* name;
    Route route;
    bool times_out;
  };
  const std::string body = pattern_bytes(80);
  const std::vector<Case> cases = {
      {"head in time", {.body = body, .head_delay = 100ms}, false},
      {"head late", {.body = body, .head_delay = 900ms}, true},
      // 10 pieces 100 ms apart: about a second in all, more than twice the limit.
      {"trickle below the limit", {.body = body, .trickle_bytes = 8, .trickle_gap = 100ms}, false},
      {"stall in the body", {.body = body, .stall_after_bytes = 40, .stall_for = 1200ms}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server;
    server.set_route("/m", c.route);
    Client client(short_limits(400ms));
    auto result = client.fetch(get(server.url("/m")));
    if (c.times_out) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
      EXPECT_NE(result.error().message.find("timed out"), std::string::npos);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->body, body);
    }
  }
}

// The read time-out bounds a silence: a body that goes out slowly but steadily takes as long as it
// needs, one that stops for longer than the limit ends the request.
TEST(HttpClient, AnUploadThatKeepsSendingOutlastsTheReadTimeOutOneThatStopsDoesNot) {
  struct Case {
    const char* name;
    std::size_t size;
    std::chrono::milliseconds pause;
    std::optional<std::size_t> stall_at;
    bool times_out;
  };
  const std::vector<Case> cases = {
      {"quick upload", 4000, 1ms, std::nullopt, false},
      // 20 slices 60 ms apart take about 1.2 s, four times the limit.
      {"slow upload", 2000, 60ms, std::nullopt, false},
      {"upload that stops halfway", 2000, 60ms, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server;
    server.set_route("/part", {});
    Client client(short_limits(300ms));
    std::uint64_t reported = 0;
    Request request = slow_put(server.url("/part?sig=1"), c.size, 100, c.pause, c.stall_at, 900ms);
    request.on_upload_progress = [&](std::uint64_t sent) { reported = sent; };
    auto head = client.send(request);
    if (c.times_out) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().kind, ErrorKind::Timeout);
      EXPECT_EQ(server.request_count("/part"), 0);
    } else {
      ASSERT_TRUE(head) << head.error().message;
      EXPECT_EQ(head->status, 200);
      EXPECT_EQ(head->header("etag"), zamrel::testing::etag_of(std::string(c.size, 'u')));
      EXPECT_EQ(reported, c.size);
      ASSERT_EQ(server.request_count("/part"), 1);
      EXPECT_EQ(server.requests()[0].body_size, c.size);
    }
  }
}

TEST(HttpClient, StopTokenAbortsAStalledRequestAtOnce) {
  HttpFixture server;
  server.set_route("/m", {.body = pattern_bytes(1000), .stall_after_bytes = 10});
  Client client(short_limits(60s));
  std::stop_source stop;
  Request request = get(server.url("/m"));
  request.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto result = client.fetch(request);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Aborted);
  // A token stopped before the start sends nothing.
  auto again = client.fetch(request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(server.request_count("/m"), 1);
}

TEST(HttpClient, OnlyHttpAndHttpsAreFollowedOrSent) {
  struct Case {
    const char* name;
    std::string target;  // a URL, or a route path that redirects
    bool redirect;
    std::optional<ErrorKind> error;
  };
  HttpFixture server;
  server.set_route("/final", {.body = "landed"});
  const std::vector<Case> cases = {
      {"redirect to file", "file:///etc/passwd", true, ErrorKind::Scheme},
      {"redirect to ftp", "ftp://127.0.0.1/x", true, ErrorKind::Scheme},
      {"redirect to http", server.url("/final"), true, std::nullopt},
      {"file URL", "file:///etc/passwd", false, ErrorKind::Scheme},
      {"ftp URL", "ftp://127.0.0.1/x", false, ErrorKind::Scheme},
  };
  Client client(short_limits());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = c.target;
    if (c.redirect) {
      server.set_route("/hop", {.redirect_to = c.target});
      url = server.url("/hop");
    }
    auto result = client.fetch(get(url));
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error);
      EXPECT_EQ(result.error().message.find("://"), std::string::npos);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->body, "landed");
    }
  }
}

TEST(HttpClient, RedirectsStopAtTheLimit) {
  HttpFixture server;
  for (int i = 0; i < 12; ++i)
    server.set_route("/r" + std::to_string(i), {.redirect_to = "/r" + std::to_string(i + 1)});
  server.set_route("/r12", {.body = "end"});
  Client client(short_limits());
  auto far = client.fetch(get(server.url("/r0")));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, ErrorKind::Transport);
  auto near = client.fetch(get(server.url("/r2")));
  ASSERT_TRUE(near) << near.error().message;
  EXPECT_EQ(near->body, "end");
  // Not followed when the caller asks for the redirect itself.
  Request own = get(server.url("/r11"));
  own.follow_redirects = false;
  auto head = client.send(own);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 302);
  EXPECT_EQ(head->header("location"), "/r12");
}

// Followed redirects keep their rules: credentials go to the first URL's host and port only (a hop
// back there gets them again), other headers go along; a 303 turns every method but HEAD into a GET
// and a 301 or 302 a POST, each without its body; a 307 keeps method and body, which a streamed
// body cannot give twice.
TEST(HttpClient, RedirectsKeepTheirRulesForHeadersMethodsAndBodies) {
  HttpFixture first;
  HttpFixture second;
  const std::string elsewhere = "http://localhost:" + std::to_string(second.port());
  first.set_route("/a", {.redirect_to = "/b"});
  first.set_route("/b", {.redirect_to = elsewhere + "/c"});
  second.set_route("/c", {.redirect_to = first.url("/d")});
  first.set_route("/d", {.body = "back"});
  Client client(short_limits());
  Request request = get(first.url("/a"));
  request.headers = {{"Authorization", "Bearer t0ken"}, {"Cookie", "s=1"}, {"Range", "bytes=0-"}};
  auto back = client.fetch(request);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->body, "back");
  ASSERT_EQ(first.requests().size(), 3u);
  for (const auto& seen : first.requests()) {
    SCOPED_TRACE(seen.path);
    EXPECT_EQ(seen.header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(seen.header("Cookie"), "s=1");
    EXPECT_EQ(seen.header("Range"), "bytes=0-");
  }
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_FALSE(second.requests()[0].header("Authorization"));
  EXPECT_FALSE(second.requests()[0].header("Cookie"));
  EXPECT_EQ(second.requests()[0].header("Range"), "bytes=0-");

  struct Case {
    const char* method;
    std::optional<std::size_t> body;
    int status;
    std::optional<std::string> method_after;  // nothing: the request fails
  };
  const Case cases[] = {
      {"POST", 5, 301, "GET"},
      {"POST", 5, 302, "GET"},
      {"POST", 5, 303, "GET"},
      {"PUT", 5, 303, "GET"},
      {"HEAD", std::nullopt, 303, "HEAD"},
      {"GET", std::nullopt, 307, "GET"},
      {"POST", std::nullopt, 307, "POST"},
      {"PUT", 5, 307, std::nullopt},
      {"PUT", 5, 302, std::nullopt},
  };
  second.set_route("/landed", {.body = "landed"});
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.status));
    // The fixture answers a PUT or POST by its upload status; a Location goes with it.
    first.set_route("/moved", {.extra_headers = {{"Location", elsewhere + "/landed"}},
                               .redirect_to = elsewhere + "/landed",
                               .redirect_status = c.status,
                               .put_status = c.status});
    const std::size_t before = second.requests().size();
    Request moved = c.body ? slow_put(first.url("/moved"), *c.body, *c.body, 0ms) : get(first.url("/moved"));
    moved.method = c.method;
    auto answer = client.send(moved);
    if (!c.method_after) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
      EXPECT_EQ(second.requests().size(), before);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(second.requests().size(), before + 1);
    EXPECT_EQ(second.requests().back().method, *c.method_after);
    EXPECT_EQ(second.requests().back().body_size, 0u);
  }
}

TEST(HttpClient, SendsNoUserAgentUnlessTheCallerAddsOne) {
  HttpFixture server;
  server.set_route("/a", {.body = "x"});
  Client client(short_limits());
  ASSERT_TRUE(client.fetch(get(server.url("/a"))));
  Request with = get(server.url("/a"));
  with.headers = {{"User-Agent", "caller/1"}, {"X-Empty", ""}};
  ASSERT_TRUE(client.fetch(with));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].header("User-Agent"));
  EXPECT_FALSE(log[0].header("Expect"));
  EXPECT_EQ(log[1].header("User-Agent"), "caller/1");
  EXPECT_EQ(log[1].header("X-Empty"), "");
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefused) {
  HttpFixture server;
  Client client(short_limits());
  for (const std::string& value : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3)}) {
    Request request = get(server.url("/a"));
    request.headers = {{"X-Value", value}};
    auto result = client.send(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Transport);
  }
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(HttpClient, RangesHeadAndFaultsReachTheHandlers) {
  struct Case {
    const char* name;
    Route route;
    std::string method;
    std::string range;
    long status;
    std::string body;  // expected body, or "" with an error
    std::optional<ErrorKind> error;
  };
  const std::string object = pattern_bytes(1000);
  const std::vector<Case> cases = {
      {"ranged", {.body = object}, "GET", "bytes=100-199", 206, object.substr(100, 100), std::nullopt},
      {"open range", {.body = object}, "GET", "bytes=990-", 206, object.substr(990), std::nullopt},
      {"range ignored", {.body = object, .ranges = false}, "GET", "bytes=100-199", 200, object, std::nullopt},
      {"past the end", {.body = object}, "GET", "bytes=1000-", 416, "", std::nullopt},
      {"head", {.body = object}, "HEAD", "", 200, "", std::nullopt},
      {"503 burst", {.body = object, .fail_next = 1}, "GET", "", 503, "unavailable", std::nullopt},
      {"dropped", {.body = object, .drop_after_bytes = 300}, "GET", "", 200, "", ErrorKind::Transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server;
    server.set_route("/m", c.route);
    Client client(short_limits());
    Request request = get(server.url("/m"));
    request.method = c.method;
    if (!c.range.empty()) request.headers = {{"Range", c.range}};
    std::optional<ResponseHead> seen;
    std::string body;
    Handlers handlers{.on_head = [&](const ResponseHead& head) { return seen = head, true; },
                      .on_body = [&](std::string_view piece) { return body.append(piece), true; }};
    auto head = client.send(request, handlers);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->status, c.status);
    if (c.error) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().kind, *c.error);
      EXPECT_EQ(body, object.substr(0, 300));
    } else {
      ASSERT_TRUE(head) << head.error().message;
      EXPECT_EQ(body, c.body);
    }
    if (c.method == "HEAD") {
      EXPECT_EQ(seen->content_length(), object.size());
    }
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, c.range);
  }
}

TEST(HttpClient, HandlersAndTheBodyLimitCanStopATransfer) {
  HttpFixture server;
  server.set_route("/m", {.body = pattern_bytes(200'000)});
  // No time-out is under test here: a loaded machine must not turn the refusals into time-outs.
  Client client(short_limits(5s));
  auto capped = client.fetch(get(server.url("/m")), 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ErrorKind::Rejected);
  auto refused = client.send(get(server.url("/m")), {.on_head = [](const ResponseHead&) { return false; }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Rejected);
  Request put = slow_put(server.url("/m"), 100, 10, 0ms);
  put.body_reader = [](char*, std::size_t) -> std::optional<std::size_t> { return std::nullopt; };
  auto unread = client.send(put);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().kind, ErrorKind::Rejected);
  // The client stays usable after each of these.
  EXPECT_TRUE(client.fetch(get(server.url("/m")), 300'000));
}

TEST(HttpClient, ConnectFailuresAreConnectErrorsWithoutTheUrl) {
  int port;
  {
    HttpFixture closed;
    port = closed.port();
  }
  Client client(short_limits());
  auto result = client.fetch(get("http://127.0.0.1:" + std::to_string(port) + "/secret?sig=abc"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Connect);
  EXPECT_EQ(result.error().message.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(result.error().message.find("sig"), std::string::npos);
}

// Thrown by a test's callback; nothing between it and the test may catch it.
struct CallbackFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(HttpClient, AnExceptionFromACallbackEndsTheTransferAndLeavesSend) {
  struct Case {
    const char* name;
    std::function<void(Request&, Handlers&)> arm;  // makes one callback throw
  };
  const std::vector<Case> cases = {
      {"upload progress",
       [](Request& r, Handlers&) { r.on_upload_progress = [](std::uint64_t) { throw CallbackFailure("progress"); }; }},
      {"body reader",
       [](Request& r, Handlers&) {
         r.body_reader = [](char*, std::size_t) -> std::optional<std::size_t> { throw CallbackFailure("reader"); };
       }},
      {"head handler",
       [](Request&, Handlers& h) { h.on_head = [](const ResponseHead&) -> bool { throw CallbackFailure("head"); }; }},
      {"body handler",
       [](Request&, Handlers& h) { h.on_body = [](std::string_view) -> bool { throw CallbackFailure("body"); }; }},
  };
  { const Client warm_up(short_limits()); }  // curl's one-time set-up, before the first count
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t descriptors = open_descriptor_count();
    {
      HttpFixture server;
      // An upload (a body to pull, progress to report) answered by a body still arriving when
      // the body handler throws on its first piece.
      server.set_route("/put", {.respond = [](const auto&) { return pattern_bytes(200'000); }});
      server.set_route("/small", {.body = "fine"});
      Client client(short_limits(3s));
      Request request = slow_put(server.url("/put"), 4000, 100, 0ms);
      Handlers handlers;
      c.arm(request, handlers);
      EXPECT_THROW((void)client.send(request, handlers), CallbackFailure);
      // The client is whole, and the broken-off connection is not used again.
      auto after = client.fetch(get(server.url("/small")));
      ASSERT_TRUE(after) << after.error().message;
      EXPECT_EQ(after->body, "fine");
      EXPECT_EQ(server.connection_count(), 2);
    }
    // curl closed everything it had opened for the broken transfer (its socket among them).
    EXPECT_EQ(open_descriptor_count(), descriptors);
  }
}
