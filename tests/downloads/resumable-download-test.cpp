// The single-stream engine through download_file_resumable against the scripted HTTP server.
#include "downloads/resumable-download.h"

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "download-test-support.h"
#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using namespace test_support;
using zamrel::testing::etag_of;
using zamrel::testing::HttpFixture;
using zamrel::testing::pattern_bytes;
using zamrel::testing::RecordedRequest;
using zamrel::testing::Route;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

class ResumableTest : public ::testing::Test {
 protected:
  CommandResult download(const std::filesystem::path& target, Json extra = Json::object()) {
    Json args = {{"url", server.url("/media.bin")}, {"localPath", target.native()}, {"videoId", "vid-1"}};
    args.update(extra);
    return run_command("download_file_resumable", args, state);
  }
  std::filesystem::path partial(const std::filesystem::path& target) { return partial_download_path(target, "vid-1"); }

  ShortWaits waits;
  HttpFixture server;
  AppState state;
  TempDir dir;
  EventRecorder events;
};

TEST_F(ResumableTest, DropAtFortyPercentResumesFromThePartialFile) {
  const std::string body = pattern_bytes(1 << 20, 7);
  server.set_route("/media.bin", {.body = body, .drop_after_bytes = (body.size() * 4) / 10});
  const auto target = dir / "show" / "a.mov";
  auto first = download(target);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().find("http"), std::string::npos) << first.error();
  const auto kept = std::filesystem::file_size(partial(target));
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, body.size() * 4 / 10);

  server.update_route("/media.bin", [](Route& route) { route.drop_after_bytes.reset(); });
  auto second = download(target);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->dump(), fmt::format(R"({{"expectedSize":{0},"finalSize":{0},"status":"completed"}})", body.size()));
  EXPECT_EQ(sha256_hex(file_bytes(target)), sha256_hex(body));
  EXPECT_FALSE(std::filesystem::exists(partial(target)));
  auto log = server.requests_for("/media.bin");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "");
  EXPECT_EQ(log[1].range, fmt::format("bytes={}-", kept));
  EXPECT_EQ(log[1].header("Accept-Encoding"), "identity");
}

TEST_F(ResumableTest, PauseReturnsPausedAndALaterRunContinues) {
  const std::string body = pattern_bytes(2 << 20, 3);
  server.set_route("/media.bin", {.body = body, .trickle_bytes = 32 * 1024, .trickle_gap = 10ms});
  const auto target = dir / "a.mov";
  auto running = std::async(std::launch::async, [&] { return download(target); });
  wait_until(
      [&] { return std::filesystem::exists(partial(target)) && std::filesystem::file_size(partial(target)) > 0; });
  EXPECT_EQ(run_command("pause_download", {{"videoId", "vid-1"}}, state), Json(true));
  auto paused = running.get();
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, paused_result());
  const auto kept = std::filesystem::file_size(partial(target));
  EXPECT_LT(kept, body.size());

  // Still marked paused: the next command stops itself until the mark is cleared.
  EXPECT_EQ(*download(target), paused_result());
  run_command("start_download_transfer", {{"videoId", "vid-1"}}, state);
  server.update_route("/media.bin", [](Route& route) { route.trickle_bytes = 0; });
  auto resumed = download(target);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(file_bytes(target), body);
  EXPECT_EQ(server.requests_for("/media.bin").back().range, fmt::format("bytes={}-", kept));
}

TEST_F(ResumableTest, AnswersToARangeRequest) {
  const std::string body = pattern_bytes(100000, 5);
  struct Case {
    std::string name;
    Route route;
    std::string partial_content;
    Json extra;
    std::string error;  // empty: completes with the body
    bool partial_kept;
  };
  Route ignores_range{.body = body, .ranges = false};
  Route no_total_416{.body = "", .status = 416};
  std::vector<Case> cases = {
      {"200 refills from zero", ignores_range, std::string(5000, 'x'), Json::object(), "", false},
      {"200 smaller than the partial",
       {.body = body.substr(0, 4000), .ranges = false},
       body.substr(0, 5000),
       Json::object(),
       "SOURCE_CHANGED: server reports 4000 bytes but the partial file holds 5000 bytes (object replaced?) — "
       "partial discarded, restart the download",
       false},
      {"expected size differs",
       {.body = body},
       body.substr(0, 5000),
       Json{{"expectedSize", 7}},
       "SOURCE_CHANGED: server reports 100000 bytes but the partial file holds 5000 bytes (object replaced?) — "
       "partial discarded, restart the download",
       false},
      {"complete partial answered 416", {.body = body}, body, Json{{"expectedSize", 100000}}, "", false},
      {"416 without a size", no_total_416, body.substr(0, 10), Json::object(),
       "Server rejected resume without reporting the expected file size", true},
      {"longer partial answered 416",
       {.body = body},
       body + "extra",
       Json::object(),
       "SOURCE_CHANGED: server reports 100000 bytes but the partial file holds 100005 bytes (object replaced?) — "
       "partial discarded, restart the download",
       false},
      {"wrong resume range",
       {.body = body.substr(0, 10), .status = 206, .extra_headers = {{"Content-Range", "bytes 7-16/100000"}}},
       body.substr(0, 5000),
       Json::object(),
       "Server returned the wrong resume range: expected byte 5000, got 7",
       true},
      {"206 without range",
       {.body = body.substr(0, 10), .status = 206},
       body.substr(0, 5000),
       Json::object(),
       "Server returned 206 without a valid Content-Range",
       true},
      {"body past the total",
       {.body = std::string(200, 'y'), .status = 206, .extra_headers = {{"Content-Range", "bytes 5000-5099/5100"}}},
       body.substr(0, 5000),
       Json::object(),
       "File size mismatch: expected 5100 bytes, got 5200 bytes",
       true},
      {"not found", {.body = "no", .status = 404}, "", Json::object(), "Server returned 404 Not Found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / (c.name + ".mov");
    server.set_route("/media.bin", c.route);
    // Each partial file was begun by this engine against the route's object: its validator is beside it.
    if (!c.partial_content.empty()) {
      write_file(partial(target), c.partial_content);
      ASSERT_TRUE(save_validator_sidecar(partial(target), etag_of(c.route.body)));
    }
    auto result = download(target, c.extra);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(file_bytes(target), body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(std::filesystem::exists(partial(target)), c.partial_kept);
      if (c.partial_kept) {
        EXPECT_LE(std::filesystem::file_size(partial(target)), c.partial_content.size() + 100);
      }
    }
  }
}

// The ends where the file holds nothing: an empty body, and a 416 when there is no partial file or
// only an empty one. Nothing is promoted in any of them.
TEST_F(ResumableTest, NothingToPromote) {
  const Route unsatisfiable{.body = "", .status = 416, .extra_headers = {{"Content-Range", "bytes */100"}}};
  struct Case {
    std::string name;
    Route route;
    bool empty_partial;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty body", {.body = ""}, false, "Downloaded file is empty"},
      {"416 without a partial file", unsatisfiable, false, "File does not exist for resume"},
      {"416 with an empty partial file", unsatisfiable, true, "Existing file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / (c.name + ".mov");
    if (c.empty_partial) write_file(partial(target), "");
    server.set_route("/media.bin", c.route);
    auto result = download(target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// The data reaches the system every 64 MiB while the body streams, not only at its end: stalled
// right after the 64th MiB, the partial file already holds every byte received.
TEST_F(ResumableTest, FlushesEverySixtyFourMebibytes) {
  constexpr std::uint64_t kMark = 67'108'864;
  const std::string body = pattern_bytes(kMark + (1 << 20), 27);
  const auto target = dir / "big.mov";
  server.set_route("/media.bin", {.body = body, .stall_after_bytes = kMark});
  auto run = std::async(std::launch::async, [&] { return download(target); });
  auto held = [&] {
    std::error_code ec;
    return std::filesystem::file_size(partial(target), ec);
  };
  // Without the flush the last piece received is still in the writer's buffer.
  wait_until([&] { return held() == kMark; }, 20s);
  run_command("pause_download", {{"videoId", "vid-1"}}, state);
  auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "paused");
  EXPECT_EQ(held(), kMark);
}

// A partial file began against one version of the object is resumed only against that version:
// its validator is kept beside it and sent as If-Range, and whatever the server then answers, the
// run ends with the object byte for byte, or with an error and nothing promoted. A later honest
// run always completes with the object as it is then. From a server that names no version the
// partial file is not resumed at all: the download starts again from byte 0.
TEST_F(ResumableTest, AResumeNeverSplicesTwoVersionsOrALie) {
  const std::string body = pattern_bytes(100000, 12);
  const std::string other = pattern_bytes(100000, 13);  // a replacement of the same size
  const std::string day1 = "Tue, 01 Apr 2025 10:00:00 GMT";
  const std::string day2 = "Wed, 02 Apr 2025 10:00:00 GMT";
  const Route tagged{.body = body};
  const Route dated{.body = body, .send_etag = false, .last_modified = day1};
  const Route weak_dated{.body = body, .etag = "W/\"same\"", .last_modified = day1};
  const Route untagged{.body = body, .send_etag = false};
  struct Case {
    std::string name;
    Route source;                                       // the first run's object, dropped part-way
    std::function<void(Route&, std::uint64_t)> resume;  // how the resume is answered (kept bytes given)
    std::string error;                                  // prefix of the resume's error; empty: it completes
    bool discarded = false;                             // the partial file went with the error
    bool replaces = false;                              // the server holds `other` from the resume on
  };
  auto replaced = [&](Route& r, std::uint64_t) {
    r.body = other;
    if (!r.last_modified.empty()) r.last_modified = day2;
  };
  auto replaced_ignoring_if_range = [&](Route& r, std::uint64_t kept) {
    replaced(r, kept);
    r.if_range = false;
  };
  auto lying_206 = [&](std::string range, std::string bytes) {
    return [&body, range, bytes](Route& r, std::uint64_t) {
      r.status = 206;
      r.body = bytes;
      r.etag = etag_of(body);
      r.extra_headers = {{"Content-Range", range}};
    };
  };
  auto unchanged = [](Route&, std::uint64_t) {};
  const std::string changed = source_replaced_text();
  std::vector<Case> cases = {
      {"unchanged", tagged, unchanged, ""},
      {"unchanged, dated", dated, unchanged, ""},
      {"unchanged, weak tag and date", weak_dated, unchanged, ""},
      {"unchanged, no validator", untagged, unchanged, ""},
      {"replaced, no validator", untagged, replaced, "", false, true},
      {"replaced", tagged, replaced, changed, true, true},
      {"replaced, If-Range ignored", tagged, replaced_ignoring_if_range, changed, true, true},
      {"replaced, dated", dated, replaced, changed, true, true},
      {"replaced, dated, If-Range ignored", dated, replaced_ignoring_if_range, changed, true, true},
      {"replaced, weak tag kept, date changed", weak_dated, replaced_ignoring_if_range, changed, true, true},
      // A server that ignores Range but still serves the recorded version: refilled from byte 0.
      {"200 of the same version to the range request", tagged, [](Route& r, std::uint64_t) { r.ranges = false; }, ""},
      {"wrong Content-Range", tagged,
       [&](Route& r, std::uint64_t kept) { lying_206("bytes 0-9/100000", body.substr(0, 10))(r, kept); },
       "Server returned the wrong resume range: expected byte "},
      {"206 shorter than its range", tagged,
       [&](Route& r, std::uint64_t kept) {
         lying_206(fmt::format("bytes {}-99999/100000", kept), body.substr(kept, 10))(r, kept);
       },
       "File size mismatch: expected 100000 bytes, got "},
      {"206 longer than its range", tagged,
       [&](Route& r, std::uint64_t kept) {
         lying_206(fmt::format("bytes {}-99999/100000", kept), body.substr(kept) + "extra")(r, kept);
       },
       "File size mismatch: expected 100000 bytes, got "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir / c.name;
    const auto target = folder / "a.mov";
    Route first = c.source;
    first.drop_after_bytes = 40000;
    server.set_route("/media.bin", first);
    ASSERT_FALSE(download(target));
    const std::uint64_t kept = std::filesystem::file_size(partial(target));
    ASSERT_GT(kept, 0u);
    const std::optional<std::string> validator =
        c.source.send_etag && !c.source.etag.starts_with("W/")
            ? std::optional(etag_of(body))
            : (c.source.last_modified.empty() ? std::nullopt : std::optional(c.source.last_modified));
    EXPECT_EQ(load_validator_sidecar(partial(target)), validator);

    Route resumed = c.source;
    c.resume(resumed, kept);
    server.set_route("/media.bin", resumed);
    auto result = download(target);
    const RecordedRequest asked = server.requests_for("/media.bin").back();
    EXPECT_EQ(asked.range, validator ? fmt::format("bytes={}-", kept) : "");
    EXPECT_EQ(asked.header("If-Range"), validator);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(file_bytes(target) == resumed.body);
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.mov"});
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::exists(partial(target)), !c.discarded);
    EXPECT_EQ(std::filesystem::exists(validator_sidecar_path(partial(target))), !c.discarded);

    // An honest server with the object as it now is: the download completes with exactly it.
    Route honest = c.source;
    if (c.replaces) replaced(honest, kept);
    server.set_route("/media.bin", honest);
    auto again = download(target);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(file_bytes(target) == honest.body);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.mov"});
  }
}

// A partial file nothing was recorded for (kept from before validators were kept, or left by a
// server that names no version) may hold another version's bytes: it is not continued. The
// download starts from byte 0 over it, and what it then writes is vouched for as usual.
TEST_F(ResumableTest, APartialOfUnknownVersionStartsAgainFromByteZero) {
  const std::string body = pattern_bytes(100000, 14);
  const std::string older = pattern_bytes(100000, 15);  // the start of an earlier version
  const auto target = dir / "a.mov";
  write_file(partial(target), older.substr(0, 5000));
  server.set_route("/media.bin", {.body = body, .drop_after_bytes = 20000});
  ASSERT_FALSE(download(target));
  const std::uint64_t kept = std::filesystem::file_size(partial(target));
  EXPECT_TRUE(file_bytes(partial(target)) == body.substr(0, kept));
  EXPECT_EQ(load_validator_sidecar(partial(target)), etag_of(body));

  server.update_route("/media.bin", [](Route& route) { route.drop_after_bytes.reset(); });
  auto result = download(target);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(file_bytes(target) == body);
  const auto log = server.requests_for("/media.bin");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "");
  EXPECT_FALSE(log[0].header("If-Range"));
  EXPECT_EQ(log[1].range, fmt::format("bytes={}-", kept));
  EXPECT_EQ(log[1].header("If-Range"), etag_of(body));
}

// A whole file is kept only on an answer that names its version and size: a finished download at
// the target is confirmed by its last byte answered 206 with its validator and size, also where a
// range past the end gets the whole object (as from apache2 and lighttpd) or a bare 416 (a server
// that ignores If-Range), and a whole partial file by a 416 naming its version or, when the 416
// names none, by that last byte. Everything else fetches the object whole from byte 0, or discards
// the partial file as a changed source; the target never holds a stale copy answered "completed".
TEST_F(ResumableTest, AWholeFileIsKeptOnlyOnProofOfItsVersion) {
  const std::string body = pattern_bytes(100000, 31);
  const std::string other = pattern_bytes(100000, 32);  // a replacement of the same size
  constexpr std::uint64_t kWhole = 100000;
  constexpr std::uint64_t kConfirmBytes = 1024;
  enum class Start {
    Dropped,       // an earlier run dropped at 40000 bytes, its partial file and validator kept
    WholePartial,  // every byte in the partial file with its validator, not yet promoted
    Finished,      // a download this app completed, its version noted on the target
  };
  struct Case {
    std::string name;
    Start start;
    Route server;   // how the run is answered (the object set below)
    bool replaced;  // the server holds `other` for the run
    std::string error = "";
    bool confirmed = false;
    std::uint64_t most_sent = kWhole + kConfirmBytes;  // body bytes the run may move
    Json extra = Json::object();
  };
  const Route bare_416{};
  const Route whole_past_end{.unsatisfiable_as_200 = true};
  const Route ignores_if_range{.if_range = false};
  const Route names_version_on_416{.if_range = false, .validators_on_416 = true};
  const Route star_without_length{.star_total = true, .omit_content_length = true};
  const std::vector<Case> cases = {
      {"finished, unchanged, bare 416 past the end", Start::Finished, bare_416, false, "", true, kConfirmBytes},
      {"finished, unchanged, whole object past the end", Start::Finished, whole_past_end, false, "", true,
       kConfirmBytes},
      {"finished, unchanged, 416 naming its version", Start::Finished, names_version_on_416, false, "", true,
       kConfirmBytes},
      {"finished, replaced, If-Range ignored", Start::Finished, ignores_if_range, true},
      {"finished, replaced, whole object past the end", Start::Finished, whole_past_end, true},
      {"finished, replaced, 416 naming the new version", Start::Finished, names_version_on_416, true},
      {"whole partial, unchanged, bare 416", Start::WholePartial, bare_416, false, "", false, kConfirmBytes},
      {"whole partial, unchanged, 416 naming its version", Start::WholePartial, names_version_on_416, false, "", false,
       0},
      {"whole partial, unchanged, whole object past the end", Start::WholePartial, whole_past_end, false},
      {"whole partial, replaced, If-Range ignored, bare 416", Start::WholePartial, ignores_if_range, true},
      {"whole partial, replaced, 416 naming the new version", Start::WholePartial, names_version_on_416, true,
       source_replaced_text(), false, 0},
      {"dropped, resumed as bytes a-b/* without a length", Start::Dropped, star_without_length, false},
      {"dropped, bytes a-b/* of another size than expected", Start::Dropped, star_without_length, false,
       "SOURCE_CHANGED: server reports 100000 bytes but the partial file holds ", false, kWhole,
       Json{{"expectedSize", 99999}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir / c.name;
    const auto target = folder / "a.mov";
    std::filesystem::create_directories(folder);
    if (c.start == Start::Dropped) {
      server.set_route("/media.bin", {.body = body, .drop_after_bytes = 40000});
      ASSERT_FALSE(download(target));
      ASSERT_EQ(load_validator_sidecar(partial(target)), etag_of(body));
    } else if (c.start == Start::WholePartial) {
      write_file(partial(target), body);
      ASSERT_TRUE(save_validator_sidecar(partial(target), etag_of(body)));
    } else {
      server.set_route("/media.bin", {.body = body});
      ASSERT_TRUE(download(target));
      ASSERT_EQ(recorded_source_version(target), etag_of(body));
    }

    Route run = c.server;
    run.body = c.replaced ? other : body;
    run.hold_after_bytes = std::uint64_t{1} << 40;  // never reached: counts the body bytes sent
    server.set_route("/media.bin", run);
    server.clear_log();
    auto result = download(target, c.extra);
    EXPECT_LE(server.route_bytes_sent("/media.bin"), c.most_sent);
    const auto log = server.requests_for("/media.bin");
    ASSERT_FALSE(log.empty());
    if (c.start == Start::Finished) {
      // Its last byte, and no If-Range: the answer's own validator decides.
      EXPECT_EQ(log[0].range, "bytes=99999-99999");
      EXPECT_FALSE(log[0].header("If-Range"));
    }
    if (!c.error.empty()) {
      EXPECT_FALSE(result);
      if (!result) {
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      }
      EXPECT_EQ(names_in(folder), std::vector<std::string>{});
      continue;
    }
    EXPECT_TRUE(result) << result.error();
    if (!result) continue;
    if (c.confirmed) {
      EXPECT_EQ(*result, confirmed_result(kWhole));
    } else {
      EXPECT_EQ(*result, completed_result(kWhole, kWhole));
    }
    EXPECT_TRUE(file_bytes(target) == run.body);
    EXPECT_EQ(recorded_source_version(target), etag_of(run.body));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.mov"});
  }
}

// Another program (a clean-up tool, a backup, a user's shell) cuts the partial file short while
// the body streams into it. The engine notices before anything is promoted: the run ends with the
// object byte for byte, fetched again from byte 0, or with an error and the partial file gone;
// never with the cut range zero-filled in the target's place, nor a partial file to resume.
TEST_F(ResumableTest, APartialCutShortByAnotherProgramIsNeverPromoted) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kCutTo = 100000;
  const std::string body = pattern_bytes(4 * kMiB, 33);
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed download" : "fresh download");
    const auto folder = dir / (resumed ? "resumed" : "fresh");
    const auto target = folder / "a.mov";
    std::uint64_t kept = 0;
    if (resumed) {
      server.set_route("/media.bin", {.body = body, .drop_after_bytes = kMiB});
      ASSERT_FALSE(download(target));
      kept = std::filesystem::file_size(partial(target));
      ASSERT_GT(kept, kCutTo);
    }
    server.set_route("/media.bin", {.body = body, .hold_after_bytes = 2 * kMiB});
    server.clear_log();
    auto held = [&] {
      std::error_code ec;
      const auto size = std::filesystem::file_size(partial(target), ec);
      return ec ? 0 : size;
    };
    auto run = std::async(std::launch::async, [&] { return download(target); });
    wait_until([&] { return server.holding() && held() >= kept + kMiB; }, 20s);
    ASSERT_EQ(::truncate(partial(target).c_str(), kCutTo), 0);
    server.release_hold();
    auto result = run.get();
    if (result) {
      EXPECT_EQ((*result)["status"], "completed");
      EXPECT_TRUE(file_bytes(target) == body);
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.mov"});
      EXPECT_EQ(server.requests_for("/media.bin").back().range, "");
    } else {
      EXPECT_NE(result.error().find("partial discarded"), std::string::npos) << result.error();
      EXPECT_EQ(names_in(folder), std::vector<std::string>{});
    }
  }
}

// Writing runs behind receiving: on a full disk the first failed write ends the download, and
// nothing received after it reaches the file, so the partial file holds the object's first bytes
// and no others. Given room, the next run continues it to the whole object.
TEST_F(ResumableTest, AFullDiskKeepsOnlyTheObjectsFirstBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const auto drive = dir / "drive";
  std::filesystem::create_directories(drive);
  if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=3m") != 0) GTEST_SKIP() << "mount not permitted here";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{drive};
  const std::string body = pattern_bytes(6 << 20, 41);
  server.set_route("/media.bin", {.body = body});
  const auto target = drive / "a.mov";

  auto full = download(target);
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().find("ENOSPC"), std::string::npos) << full.error();
  const std::string kept = file_bytes(partial(target));
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), body.size());
  EXPECT_TRUE(kept == body.substr(0, kept.size()));

  ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  auto resumed = download(target);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["status"], "completed");
  EXPECT_TRUE(file_bytes(target) == body);
  EXPECT_EQ(server.requests_for("/media.bin").back().range, fmt::format("bytes={}-", kept.size()));
}

// The size the web service gives bounds a fresh download: an answer announcing more, or a body
// (without a length, or without end) running past it, fails before a byte past it is written.
TEST_F(ResumableTest, TheExpectedSizeBoundsAFreshDownload) {
  constexpr std::uint64_t kExpected = 100000;
  const std::string body = pattern_bytes(64 * 1024, 34);
  const std::string mismatch = "File size mismatch: expected 100000 bytes, got ";
  struct Case {
    std::string name;
    Route route;
    std::string error;  // prefix
  };
  const std::vector<Case> cases = {
      {"endless body", {.body = body, .endless = true}, mismatch},
      {"body without a length past the size",
       {.body = pattern_bytes(300000, 35), .omit_content_length = true},
       mismatch},
      {"a tebibyte announced",
       {.body = body, .announced_length = std::uint64_t{1} << 40},
       mismatch + "1099511627776 bytes"},
      {"one byte more announced", {.body = pattern_bytes(kExpected + 1, 36)}, mismatch + "100001 bytes"},
      // A body of untold length ends with its connection: a drop looks like its end.
      {"body without a length cut short",
       {.body = pattern_bytes(kExpected, 37), .omit_content_length = true, .drop_after_bytes = 40000},
       mismatch + "40000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / (c.name + ".mov");
    server.set_route("/media.bin", c.route);
    auto held = [&] {
      std::error_code ec;
      const auto size = std::filesystem::file_size(partial(target), ec);
      return ec ? 0 : size;
    };
    auto run = std::async(std::launch::async, [&] { return download(target, {{"expectedSize", kExpected}}); });
    auto ended = [&] { return run.wait_for(0s) == std::future_status::ready; };
    wait_until([&] { return ended() || held() > kExpected; }, 20s);
    if (!ended()) run_command("pause_download", {{"videoId", "vid-1"}}, state);
    auto result = run.get();
    run_command("start_download_transfer", {{"videoId", "vid-1"}}, state);
    EXPECT_FALSE(result);
    if (!result) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
    EXPECT_LE(held(), kExpected);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST_F(ResumableTest, ProgressEventsFirstThrottledAndLast) {
  const std::string body = pattern_bytes(600 * 1024, 9);
  server.set_route("/media.bin", {.body = body, .trickle_bytes = 20 * 1024, .trickle_gap = 20ms});
  const auto target = dir / "a.mov";
  ASSERT_TRUE(download(target));
  auto list = events.events();
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.front().payload["downloadedBytes"], 0);
  EXPECT_EQ(list.front().payload["videoId"], "vid-1");
  EXPECT_EQ(list.back().payload["downloadedBytes"], body.size());
  EXPECT_EQ(list.back().payload["totalBytes"], body.size());
  EXPECT_DOUBLE_EQ(list.back().payload["progress"].get<double>(), 100.0);
  // Between the first and the last, no two events are closer than the throttle.
  for (std::size_t i = 1; i + 1 < list.size(); ++i) EXPECT_GE(list[i].at - list[i - 1].at, 249ms) << i;
  // The body took about 600 ms, so only a handful of events were sent.
  EXPECT_LE(list.size(), 8u);
}

TEST_F(ResumableTest, ASymlinkAtThePartialNameIsNotFollowed) {
  const std::string body = pattern_bytes(50000, 2);
  server.set_route("/media.bin", {.body = body});
  const auto target = dir / "a.mov";
  write_file(dir / "victim", "precious");
  std::filesystem::create_symlink(dir / "victim", partial(target));
  auto result = download(target);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to open partial download: Too many levels of symbolic links"))
      << result.error();
  EXPECT_EQ(file_bytes(dir / "victim"), "precious");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace zamrel
