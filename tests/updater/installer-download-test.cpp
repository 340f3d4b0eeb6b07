// download_update against loopback servers: file names, digests, failures and what they leave
// on disk, the progress events and their cadence, and the inactivity limit.
#include "updater/installer-download.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "bridge/events.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"
#include "updater/updater-limits.h"
#include "updater/verified-installers.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixture;
using testing::Route;
using testing::TempDir;

// sha256 of "zamrel installer bytes"
std::string digest_of(const std::string& bytes) {
  TempDir dir;
  testing::write_file(dir / "f", bytes);
  return *sha256_file(dir / "f");
}

// Answers one GET with `head` and then the pieces, ended by closing: by default a body of unknown
// length (no Content-Length). With `repeat_bytes` the pieces are sent over and over until that
// many bytes went out or the client hangs up (a body without end, bounded so that a test fails
// rather than fills the disk).
class CloseDelimitedServer {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns: the kernel queues the connection until accept takes it.
  CloseDelimitedServer(std::vector<std::string> pieces, std::chrono::milliseconds gap,
                       std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                       std::uint64_t repeat_bytes = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port stays 0 and the kernel picks a free port; tests running side by side
    // can't collide on a fixed one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, pieces = std::move(pieces), gap, head = std::move(head), repeat_bytes] {
      // Serves a single connection. A negative result also comes when the destructor shuts the
      // listening socket down before a client has come, and the thread then ends.
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // The request is read up to its blank line before anything is answered. Closing a socket
      // with unread input can reset the connection, and the client could lose the end of the body.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      std::uint64_t sent = 0;
      bool hung_up = false;
      // The body runs before the condition, so the default repeat_bytes of 0 still sends the
      // pieces once. The bound is checked after a whole round: with one piece of 4096 bytes and a
      // bound of 4 << 20 it stops after 1024 rounds.
      do {
        for (const auto& piece : pieces) {
          std::this_thread::sleep_for(gap);
          // MSG_NOSIGNAL makes a send to a client that hung up return an error; without it SIGPIPE
          // would end the whole test process.
          if (::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) {
            hung_up = true;
            break;
          }
          sent += piece.size();
        }
      } while (!hung_up && sent < repeat_bytes);
      ::close(client);
    });
  }
  // The order matters. On Linux the shutdown wakes a thread still blocked in accept, so join can't
  // hang when no request was made; the descriptor is closed after the join, so its number can't be
  // reused while the thread may still need it.
  ~CloseDelimitedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class InstallerDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", cache_home_.path().c_str(), 1);
    // The sink holds `this`, so TearDown has to remove it before the fixture is destroyed. The
    // lock covers events sent from another thread than the one that reads them.
    set_event_sink([this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      if (event == "update-download-progress") events_.push_back(payload);
    });
  }
  void TearDown() override {
    // The sink and the limits are set for the whole process, so both are put back here; a lowered
    // limit would otherwise reach the next test.
    set_event_sink(nullptr);
    set_updater_limits({});
  }

  std::filesystem::path cache_dir() const { return cache_home_.path() / "com.zamrel.downloader"; }

  CommandResult download(const std::string& url, std::optional<std::string> sha = std::nullopt,
                         std::stop_token stop = {}) {
    Json args = {{"downloadUrl", url}};
    args["expectedSha256"] = sha ? Json(*sha) : Json(nullptr);
    return run_command("download_update", args, state_, stop);
  }

  // Names in the cache folder, sorted; empty when the folder is missing.
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a missing folder from throwing: the constructor sets ec and
    // the loop doesn't run. Directory order is unspecified, which is why the names are sorted
    // afterwards.
    for (auto it = std::filesystem::directory_iterator(cache_dir(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  TempDir cache_home_;
  HttpFixture server_;
  AppState state_;
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

// The command's answer as the page receives it, keys in their declared order.
std::string answer(const std::filesystem::path& installer, const std::string& verdict) {
  OrderedJson expected = OrderedJson::object();
  expected["installerPath"] = installer.string();
  expected["verdict"] = verdict;
  return expected.dump();
}

// The name is what follows the last slash of the path, once the address is cut at the first ? or
// #: "Zamrel-2.1.0.dmg?x=/../../.bashrc" gives "Zamrel-2.1.0.dmg". An empty segment, ".", ".." or
// an address without a path gives the fixed fallback name. Percent escapes stay undecoded, as in
// "Zamrel%202.dmg".
TEST(InstallerFileName, FollowsTheAddress) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://cdn.test/releases/installer.dmg?v=2", "installer.dmg"},
      {"https://cdn.test/releases/Zamrel%202.dmg", "Zamrel%202.dmg"},
      {"https://cdn.test/releases/", "zamrel-update-installer"},
      {"https://cdn.test/releases/?x=/y", "zamrel-update-installer"},
      {"https://cdn.test/releases/Zamrel-2.1.0.dmg?x=/../../.bashrc", "Zamrel-2.1.0.dmg"},
      {"https://cdn.test/releases/Zamrel-2.1.0.dmg#/../.profile", "Zamrel-2.1.0.dmg"},
      {"https://cdn.test/releases/Zamrel-2.1.0.dmg?a=1#x/y", "Zamrel-2.1.0.dmg"},
      {"https://cdn.test?x=/evil.dmg", "zamrel-update-installer"},
      {"https://cdn.test", "zamrel-update-installer"},
      {"https://zamrel.test/downloads/latest", "latest"},
      {"https://cdn.test/a/..", "zamrel-update-installer"},
      {"https://cdn.test/a/.", "zamrel-update-installer"},
      {"https://cdn.test/a/..?x=/y.dmg", "zamrel-update-installer"},
      {"no-slash", "no-slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_file_name(c.url), c.name) << c.url;
  // The length is given because a zero byte follows the 27 characters of the address; built from a
  // plain C string the text would end there and pass as an ordinary name. With the zero byte
  // inside, the fallback is expected.
  EXPECT_EQ(installer_file_name(std::string("https://cdn.test/Zamrel.dmg\0x", 30)), "zamrel-update-installer");
}

// Speed is bytes per second, and eta is the remaining bytes over the speed with the fraction
// dropped: 100 of 1000 bytes in 300ms is about 333.3 a second, and 900 / 333.3 = 2.7 gives 2.
// Where the total or the elapsed time is 0, the values that would divide by it become 0. In the
// last case the speed is 0.01, and an eta past 64 bits is held at the largest value.
TEST(InstallerProgress, Payload) {
  const struct {
    std::uint64_t downloaded, total;
    std::chrono::milliseconds elapsed;
    const char* json;
  } cases[] = {
      {500, 1000, 1000ms, R"({"progress":50.0,"downloadedBytes":500,"totalBytes":1000,"speed":500.0,"eta":1})"},
      {1000, 1000, 500ms, R"({"progress":100.0,"downloadedBytes":1000,"totalBytes":1000,"speed":2000.0,"eta":0})"},
      {300, 0, 2000ms, R"({"progress":0.0,"downloadedBytes":300,"totalBytes":0,"speed":150.0,"eta":0})"},
      {100, 1000, 0ms, R"({"progress":10.0,"downloadedBytes":100,"totalBytes":1000,"speed":0.0,"eta":0})"},
      {100, 1000, 300ms,
       R"({"progress":10.0,"downloadedBytes":100,"totalBytes":1000,"speed":333.33333333333337,"eta":2})"},
      {1, 18446744073709551615ull, 100000ms,
       R"({"progress":5.421010862427522e-18,"downloadedBytes":1,"totalBytes":18446744073709551615,"speed":0.01,"eta":18446744073709551615})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json(update_download_progress(c.downloaded, c.total, c.elapsed)).dump(), c.json);
}

TEST(InstallerFile, TheSharedTemporaryFolderRefusesPlantedLinksAndKeepsTheFilePrivate) {
  TempDir dir;
  testing::write_file(dir / "elsewhere", "keep me");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "planted");
  auto planted = create_installer_file(dir / "planted", true);
  ASSERT_FALSE(planted.has_value());
  EXPECT_EQ(testing::read_file(dir / "elsewhere"), "keep me");

  // A mode given to open applies only to a file it creates. An existing file with wide permissions
  // shows that the function narrows them to 0600 itself, and a size of 0 shows that the old three
  // bytes are gone.
  testing::write_file(dir / "existing", "old");
  ::chmod((dir / "existing").c_str(), 0666);
  auto created = create_installer_file(dir / "existing", true);
  ASSERT_TRUE(created.has_value()) << created.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "existing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(InstallerDownload, DigestIsComparedCaseAndBlankInsensitively) {
  const std::string bytes = testing::pattern_bytes(300000);
  const std::string digest = digest_of(bytes);
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  server_.set_route("/releases/Zamrel.dmg", {.body = bytes});
  for (const std::string& given : {upper, "  " + digest + "\t\n"}) {
    SCOPED_TRACE(given);
    auto result = download(server_.url("/releases/Zamrel.dmg?v=2"), given);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->dump(), answer(cache_dir() / "Zamrel.dmg", "verified"));
    EXPECT_EQ(testing::read_file(cache_dir() / "Zamrel.dmg"), bytes);
    EXPECT_TRUE(check_installable(cache_dir() / "Zamrel.dmg").has_value());
    EXPECT_FALSE(server_.requests_for("/releases/Zamrel.dmg").back().header("Authorization").has_value());
  }
}

TEST_F(InstallerDownload, MismatchDeletesTheFileAndNamesBothDigests) {
  const std::string bytes = "zamrel installer bytes";
  server_.set_route("/Zamrel.dmg", {.body = bytes});
  // The blanks and capitals given here come back as "abcdef" in the error: the text shows the
  // digest as it was compared, not as it was passed.
  auto result = download(server_.url("/Zamrel.dmg"), " ABCDEF ");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Update verification failed: SHA-256 mismatch (expected abcdef, got " + digest_of(bytes) +
                                "). The installer was deleted and will be re-downloaded on retry.");
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "Zamrel.dmg"));
  EXPECT_EQ(check_installable(cache_dir() / "Zamrel.dmg").error(), kInstallerNotOurs);
}

// The page is told what the installation will say: a file kept without a digest is never offered as
// ready to install.
TEST_F(InstallerDownload, TheAnswerCarriesTheVerdictTheInstallationWillApply) {
  server_.set_route("/Zamrel.dmg", {.body = "bytes"});
  const struct {
    const char* name;
    std::optional<std::string> sha256;
    const char* verdict;
  } cases[] = {
      {"digest given", digest_of("bytes"), "verified"},
      {"no digest", std::nullopt, "no-sha256"},
      {"only blanks", "  \t ", "no-sha256"},
  };
  // The rounds share one path, so the second also shows that a download without a digest takes
  // back the standing the verified one had. A digest of blanks is trimmed to nothing and counts as
  // none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = download(server_.url("/Zamrel.dmg"), c.sha256);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->dump(), answer(cache_dir() / "Zamrel.dmg", c.verdict));
    EXPECT_EQ(testing::read_file(cache_dir() / "Zamrel.dmg"), "bytes");
    auto installable = check_installable(cache_dir() / "Zamrel.dmg");
    EXPECT_EQ(installable ? "installable" : installable.error(),
              std::string_view(c.verdict) == "verified" ? "installable" : kInstallerWithoutDigest);
  }
}

TEST_F(InstallerDownload, FailuresBeforeTheBodyLeaveNoFile) {
  server_.set_route("/gone.dmg", {.body = "missing", .status = 404});
  server_.set_route("/odd.dmg", {.status = 299});
  // Following this redirect would read a local file, so it has to fail as a request error.
  server_.set_route("/to-file.dmg", {.redirect_to = "file:///etc/hostname"});
  const struct {
    std::string url;
    std::string error_prefix;
  } cases[] = {
      {server_.url("/gone.dmg"), "Download failed with HTTP status: 404 Not Found"},
      {server_.url("/to-file.dmg"), "Download request failed: "},
      {"ftp://127.0.0.1/x.dmg", "Download request failed: "},
      {"http://127.0.0.1:1/x.dmg", "Download request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = download(c.url, "00");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    EXPECT_EQ(result.error().find("127.0.0.1"), std::string::npos) << "no address in error texts";
  }
  // The folder itself is missing too, so none of these failures got as far as creating it.
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
  EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

TEST_F(InstallerDownload, LocalFailuresAfterTheAnswerKeepTheirOwnTexts) {
  server_.set_route("/x.dmg", {.body = testing::pattern_bytes(100000)});
  TempDir other;
  testing::write_file(other / "a-file", "");
  std::filesystem::create_directories(cache_dir() / "folder.dmg");
  // /dev/full can be opened but fails each write with ENOSPC, which gives a full disk without
  // filling one. The link sits at the name the download will use.
  std::filesystem::create_symlink("/dev/full", cache_dir() / "full.dmg");
  server_.set_route("/folder.dmg", {.body = "x"});
  server_.set_route("/full.dmg", {.body = "x"});
  const struct {
    const char* name;
    std::string cache_home;
    std::string path;
    std::string error;
  } cases[] = {
      {"cache folder cannot be made", (other / "a-file").string(), "/x.dmg",
       "Failed to create cache dir: Not a directory (os error 20)"},
      {"file name taken by a folder", cache_home_.path().string(), "/folder.dmg",
       "Failed to create update file: Is a directory (os error 21)"},
      {"disk full", cache_home_.path().string(), "/full.dmg",
       "Failed to write chunk: No space left on device (os error 28)"},
  };
  // Each round sets the variable itself, because the first points it at a regular file and the
  // next ones need the fixture's folder back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("XDG_CACHE_HOME", c.cache_home.c_str(), 1);
    auto result = download(server_.url(c.path), "00");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(InstallerDownload, EmptyBodySendsNoEventAndIsVerifiedByItsDigest) {
  server_.set_route("/empty.dmg", {.body = ""});
  auto result = download(server_.url("/empty.dmg"), digest_of(""));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(std::filesystem::file_size(cache_dir() / "empty.dmg"), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(InstallerDownload, EventsComeAtMostEvery100msAndTheLastCompletesAKnownTotal) {
  const std::string bytes = testing::pattern_bytes(24000);
  // 24 pieces 30ms apart take about 700ms, room for six or seven events at one per 100ms; the test
  // asks for three so that a slow machine doesn't fail it.
  server_.set_route("/slow.dmg", {.body = bytes, .trickle_bytes = 1000, .trickle_gap = 30ms});
  auto result = download(server_.url("/slow.dmg"), digest_of(bytes));
  ASSERT_TRUE(result.has_value()) << result.error();
  auto seen = events();
  ASSERT_GE(seen.size(), 3u);
  double previous_elapsed = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& e = seen[i];
    EXPECT_EQ(e["totalBytes"], 24000u);
    // The payload has no time, but bytes over speed gives the elapsed seconds back: 4000 bytes at
    // 40000 a second is 0.1.
    const double elapsed = e["downloadedBytes"].get<double>() / e["speed"].get<double>();
    // The last event is exempt, since the one that completes the total is sent however short the
    // wait was. The first is measured from the start of the download, where previous_elapsed is 0.
    // The bound lies just under 0.1 because the time went through floating point.
    if (i + 1 < seen.size()) EXPECT_GE(elapsed - previous_elapsed, 0.0999) << "event " << i;
    previous_elapsed = elapsed;
  }
  EXPECT_EQ(seen.back()["downloadedBytes"], 24000u);
  EXPECT_EQ(seen.back()["progress"], 100.0);
  EXPECT_EQ(seen.back()["eta"], 0u);
}

TEST_F(InstallerDownload, UnknownLengthReportsNoTotalProgressOrEta) {
  std::vector<std::string> pieces(12, std::string(500, 'z'));
  CloseDelimitedServer server(pieces, 40ms);
  auto result = download(server.url("/stream"), digest_of(std::string(6000, 'z')));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(std::filesystem::file_size(cache_dir() / "stream"), 6000u);
  auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  std::uint64_t previous = 0;
  // With no length announced the total is 0, and so are progress and eta, which are derived from
  // it; the byte count and the speed still show that data arrives. The final count isn't checked,
  // as no total tells which event is the last.
  for (const auto& e : seen) {
    EXPECT_EQ(e["totalBytes"], 0u);
    EXPECT_EQ(e["progress"], 0.0);
    EXPECT_EQ(e["eta"], 0u);
    EXPECT_GT(e["speed"].get<double>(), 0.0);
    EXPECT_GT(e["downloadedBytes"].get<std::uint64_t>(), previous);
    previous = e["downloadedBytes"];
  }
}

// A "/" in the query names neither a folder nor the file: the installer keeps its own name.
TEST_F(InstallerDownload, AQueryWithPathSegmentsDoesNotNameTheFile) {
  const std::string bytes = "zamrel installer bytes";
  server_.set_route("/releases/Zamrel-2.1.0.dmg", {.body = bytes});
  auto result = download(server_.url("/releases/Zamrel-2.1.0.dmg?x=/../../.bashrc"), digest_of(bytes));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), answer(cache_dir() / "Zamrel-2.1.0.dmg", "verified"));
  EXPECT_EQ(cached(), std::vector<std::string>{"Zamrel-2.1.0.dmg"});
  EXPECT_EQ(testing::read_file(cache_dir() / "Zamrel-2.1.0.dmg"), bytes);
  EXPECT_FALSE(std::filesystem::exists(cache_home_ / ".bashrc"));
}

// Whatever ends a download after its file was created (a body past a bound, a short body, a
// cancel, a failed write, no room) removes the file again.
TEST_F(InstallerDownload, BodiesPastTheirBoundsAndFailedDownloadsLeaveNoFile) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  // The 4 MiB are 64 times the limit, so the server doesn't run out before the bound is hit: 16
  // pieces of 4096 fill 65536 exactly and the 17th passes it.
  CloseDelimitedServer endless({std::string(4096, 'e')}, 0ms, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 4 << 20);
  // Announces 2^60 bytes but sends 8192. Its case lifts the size limit to UINT64_MAX, leaving the
  // free space check to refuse it.
  CloseDelimitedServer huge({std::string(4096, 'h'), std::string(4096, 'h')}, 0ms,
                            "HTTP/1.1 200 OK\r\nContent-Length: 1152921504606846976\r\nConnection: close\r\n\r\n");
  server_.set_route("/large.dmg", {.body = testing::pattern_bytes(kLimit + 1)});
  server_.set_route("/short.dmg", {.body = testing::pattern_bytes(60000), .drop_after_bytes = 30000});
  // Sixty pieces at 20ms last about 1.2 s, long enough for a first progress event, which triggers
  // the cancel below.
  server_.set_route("/slow.dmg", {.body = testing::pattern_bytes(60000), .trickle_bytes = 1000, .trickle_gap = 20ms});
  server_.set_route("/full.dmg", {.body = "x"});
  // Run just before its own case: planted earlier, the link would show up in the empty folder
  // checks of the cases before it.
  auto plant_full_disk = [&] {
    std::filesystem::create_directories(cache_dir());
    std::filesystem::create_symlink("/dev/full", cache_dir() / "full.dmg");
  };

  std::stop_source cancel;
  // Replaces the fixture's recording sink. The stop is requested from inside a progress event, so
  // the body is already arriving. Cases without a token pass an empty one, which can't be stopped.
  set_event_sink([&](std::string_view event, const nlohmann::json&) {
    if (event == "update-download-progress") cancel.request_stop();
  });
  const struct {
    const char* name;
    std::string url;
    std::uint64_t limit;
    std::string error;
    bool error_is_prefix = false;
    std::stop_token stop;
    std::function<void()> before;
  } cases[] = {
      {"endless body without a length", endless.url("/endless.dmg"), kLimit,
       "Failed while downloading chunk: the installer is larger than the limit of 65536 bytes"},
      {"announced length past the limit", server_.url("/large.dmg"), kLimit,
       "Download failed: the installer is 65537 bytes, more than the limit of 65536 bytes"},
      {"announced length past the free space", huge.url("/huge.dmg"), UINT64_MAX,
       "Not enough free space in the cache folder for the update: 1152921504606846976 bytes needed, ", true},
      {"short body", server_.url("/short.dmg"), kLimit, "Failed while downloading chunk: ", true},
      {"cancelled", server_.url("/slow.dmg"), kLimit, "Failed while downloading chunk: request aborted", false,
       cancel.get_token()},
      {"write error",
       server_.url("/full.dmg"),
       kLimit,
       "Failed to write chunk: No space left on device (os error 28)",
       false,
       {},
       plant_full_disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_updater_limits({.installer_max_bytes = c.limit});
    if (c.before) c.before();
    auto result = download(c.url, digest_of(""), c.stop);
    ASSERT_FALSE(result.has_value());
    if (c.error_is_prefix) EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    else EXPECT_EQ(result.error(), c.error);
    // The listing includes the planted link, so the write error has to remove that as well.
    EXPECT_EQ(cached(), std::vector<std::string>{}) << "nothing is left in the cache folder";
  }
}

TEST_F(InstallerDownload, ASteadyDownloadOutlastsTheInactivityLimitButASilenceDoesNot) {
  set_updater_limits({.installer_inactivity = 600ms});
  const std::string bytes = testing::pattern_bytes(12 * 512);
  // Twelve pieces 150ms apart take about 1.8 s, three times the limit, while each gap is a quarter
  // of it. The limit thus counts silence, not total time.
  server_.set_route("/steady.dmg", {.body = bytes, .trickle_bytes = 512, .trickle_gap = 150ms});
  auto steady = download(server_.url("/steady.dmg"), digest_of(bytes));
  ASSERT_TRUE(steady.has_value()) << steady.error();

  // Sends 4096 of the 6144 bytes and then nothing, so the download has part of the body when the
  // limit ends it.
  server_.set_route("/silent.dmg", {.body = bytes, .stall_after_bytes = 4096});
  auto silent = download(server_.url("/silent.dmg"), digest_of(bytes));
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().starts_with("Failed while downloading chunk: ")) << silent.error();
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "silent.dmg")) << "the partial file is removed";
  EXPECT_EQ(check_installable(cache_dir() / "silent.dmg").error(), kInstallerNotOurs);
}

}  // namespace
}  // namespace zamrel
