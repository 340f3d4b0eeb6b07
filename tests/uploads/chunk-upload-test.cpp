// Chunk PUTs to storage URLs on loopback: the bytes and headers the storage receives, the ETag
// rules, the error texts, the range and size checks, the progress events, and the reuse of chunk
// memory from one chunk to the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/events.h"
#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"
#include "uploads/chunk-upload.h"
#include "uploads/storage-stub.h"

namespace zamrel {
namespace {

using testing::HttpFixture;
using testing::pattern_bytes;
using testing::Route;
using testing::StorageStub;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;

// File times come from a coarse clock (a few milliseconds a tick): a change made within the same
// tick as the last one would carry the same change time.
void let_the_file_clock_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class ChunkUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    set_event_sink([this](std::string_view event, const Json& payload) {
      std::lock_guard lock(events_mutex_);
      if (event == "upload-progress") events_.push_back(payload);
    });
    server_.set_route("/bucket/object", Route{});
  }
  void TearDown() override { set_event_sink(nullptr); }

  std::string make_file(const std::string& name, const std::string& content) {
    write_file(dir_ / name, content);
    return (dir_ / name).string();
  }
  std::string open_handle(const std::string& path) {
    auto opened = run_command("open_upload_file", {{"filePath", path}}, state_);
    EXPECT_TRUE(opened) << opened.error();
    return (*opened)["handleId"];
  }
  CommandResult from_handle(const std::string& handle, std::uint64_t offset, std::uint64_t length, Json extra = {}) {
    Json args = {{"handleId", handle}, {"offset", offset}, {"length", length}, {"uploadUrl", url()}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return run_command("upload_chunk_from_handle", args, state_);
  }
  CommandResult to_url(const std::string& path, std::uint64_t offset, std::uint64_t length, Json extra = {}) {
    Json args = {{"filePath", path}, {"offset", offset}, {"length", length}, {"uploadUrl", url()}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return run_command("upload_chunk_to_url", args, state_);
  }
  std::string url() const { return server_.url("/bucket/object?X-Amz-Signature=abc"); }
  std::vector<std::uint64_t> reported(const std::string& transfer_id) {
    std::lock_guard lock(events_mutex_);
    std::vector<std::uint64_t> out;
    for (const auto& e : events_)
      if (e["transferId"] == transfer_id) out.push_back(e["streamedBytes"]);
    return out;
  }
  bool registry_empty() {
    return state_.upload_requests.with([](auto& requests) { return requests.empty(); });
  }

  TempDir dir_;
  HttpFixture server_;
  AppState state_;
  std::mutex events_mutex_;
  std::vector<Json> events_;
};

TEST_F(ChunkUpload, StorageReceivesExactlyTheChunkAndTheEtagComesBack) {
  const std::string content = pattern_bytes(5000);
  const std::string path = make_file("video.mp4", content);
  const std::string handle = open_handle(path);
  struct Case {
    std::string etag_header;
    std::optional<std::string> etag;  // none: the "No ETag" text
  };
  const Case cases[] = {
      {"\"9b2cf535f27731c974343645a3985328\"", "9b2cf535f27731c974343645a3985328"},
      {"plain-tag", "plain-tag"},
      {"\"\"", std::nullopt},
      {"\"caf\xC3\xA9\"", std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool by_handle : {true, false}) {
      server_.update_route("/bucket/object", [&](Route& r) { r.put_etag = c.etag_header; });
      server_.clear_log();
      auto result =
          by_handle ? from_handle(handle, 1000, 3000) : to_url(path, 1000, 3000, {{"contentType", "video/mp4"}});
      if (c.etag) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->dump(), Json({{"etag", *c.etag}}).dump());
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "No ETag returned from S3 for chunk (offset=1000, len=3000)");
      }
      auto requests = server_.requests_for("/bucket/object");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, "PUT");
      EXPECT_EQ(requests[0].target, "/bucket/object?X-Amz-Signature=abc");
      EXPECT_EQ(requests[0].body, content.substr(1000, 3000));
      EXPECT_EQ(requests[0].header("Content-Length"), "3000");
      EXPECT_EQ(std::count_if(requests[0].headers.begin(), requests[0].headers.end(),
                              [](const auto& h) { return h.first == "Content-Length"; }),
                1);
      EXPECT_EQ(requests[0].header("Content-Type"), by_handle ? "application/octet-stream" : "video/mp4");
      EXPECT_FALSE(requests[0].header("Authorization"));
    }
  }

  // A success answer without any ETag header.
  server_.update_route("/bucket/object", [](Route& r) {
    r.fail_next = 1;
    r.fail_status = 200;
  });
  auto missing = from_handle(handle, 0, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No ETag returned from S3 for chunk (offset=0, len=10)");
}

TEST_F(ChunkUpload, AnErrorAnswerKeepsItsStatusAndTheFirst500BytesOfItsBody) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>";
  xml += std::string(2000 - xml.size() - 18, 'x') + "</Message></Error>";
  ASSERT_EQ(xml.size(), 2000u);
  StorageStub storage({.response = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: 2000\r\n"
                                   "Connection: close\r\n\r\n" +
                                   xml});
  const std::string path = make_file("a.bin", pattern_bytes(100));
  auto result =
      run_command("upload_chunk_to_url",
                  {{"filePath", path}, {"offset", 0}, {"length", 100}, {"uploadUrl", storage.url("/b/o")}}, state_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "S3 upload returned HTTP 403 Forbidden for chunk (offset=0, len=100): " + xml.substr(0, 500));

  server_.update_route("/bucket/object", [](Route& r) {
    r.fail_next = 1;
    r.fail_status = 503;
  });
  auto busy = to_url(path, 10, 20);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "S3 upload returned HTTP 503 Service Unavailable for chunk (offset=10, len=20): unavailable");
}

TEST_F(ChunkUpload, ProgressIsReportedAtEachMebibyteAndAtTheEnd) {
  const std::string content = pattern_bytes(5 * MiB / 2);
  const std::string path = make_file("big.bin", content);
  const std::string handle = open_handle(path);
  ASSERT_TRUE(from_handle(handle, 0, content.size(), {{"transferId", "t-big"}}));
  EXPECT_EQ(reported("t-big"), (std::vector<std::uint64_t>{1048576, 2097152, 2621440}));
  ASSERT_TRUE(to_url(path, 0, 300 * KiB, {{"transferId", "t-small"}}));
  EXPECT_EQ(reported("t-small"), (std::vector<std::uint64_t>{307200}));
  EXPECT_EQ(server_.route("/bucket/object").body, content.substr(0, 300 * KiB));

  // An empty chunk sends an empty body and reports nothing; no transfer id, no events at all.
  server_.clear_log();
  ASSERT_TRUE(from_handle(handle, 100, 0, {{"transferId", "t-empty"}}));
  EXPECT_TRUE(reported("t-empty").empty());
  EXPECT_EQ(server_.requests_for("/bucket/object").at(0).header("Content-Length"), "0");
  const auto before = events_.size();
  ASSERT_TRUE(from_handle(handle, 0, 2 * MiB));
  EXPECT_EQ(events_.size(), before);
  EXPECT_TRUE(registry_empty());
  EXPECT_EQ(state_.next_upload_request.load(), 3u);
}

TEST_F(ChunkUpload, RangesAndSizesAreCheckedBeforeAnyMemoryIsTaken) {
  const std::string path = make_file("data.bin", pattern_bytes(1000));
  const std::string handle = open_handle(path);
  // Sparse files: large enough for any range, taking no disk space.
  const std::string huge = (dir_ / "huge.bin").string();
  ASSERT_EQ(::truncate(make_file("huge.bin", "").c_str(), static_cast<off_t>(1ull << 41)), 0);
  const std::string huge_handle = open_handle(huge);
  constexpr std::uint64_t kTiB = 1ull << 40;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

  struct Case {
    std::string handle;
    std::uint64_t offset, length;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {handle, 0, 1000, ""},
      {handle, 999, 1, ""},
      {handle, 0, 1001, "Chunk range exceeds file size: offset=0, length=1001, fileSize=1000"},
      {handle, max, 2, fmt::format("Chunk range exceeds file size: offset={}, length=2, fileSize=1000", max)},
      {handle, 0, kTiB, fmt::format("Chunk range exceeds file size: offset=0, length={}, fileSize=1000", kTiB)},
      {huge_handle, 0, kTiB, fmt::format("Chunk too large: length={}, maximum=536870912", kTiB)},
      {huge_handle, 5, 512 * MiB + 1, "Chunk too large: length=536870913, maximum=536870912"},
      {"upload_handle_99", 0, 1,
       "Upload handle not found: upload_handle_99. File may have been closed or session expired."},
  };
  for (const auto& c : cases) {
    server_.clear_log();
    auto result = from_handle(c.handle, c.offset, c.length);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(server_.request_count("/bucket/object"), 1);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(server_.request_count("/bucket/object"), 0);
    }
  }
  auto by_path = to_url(huge, 0, kTiB);
  EXPECT_EQ(by_path.error(), fmt::format("Chunk too large: length={}, maximum=536870912", kTiB));
  EXPECT_EQ(to_url(path, 1, 1000).error(), "Chunk range exceeds file size: offset=1, length=1000, fileSize=1000");
}

TEST_F(ChunkUpload, ReadFailuresNameTheChunk) {
  const std::string path = make_file("shrinks.bin", pattern_bytes(1000));
  const std::string handle = open_handle(path);
  // The handle keeps the size it had when it was opened, and a file cut short since is a changed file.
  ASSERT_EQ(::truncate(path.c_str(), 500), 0);
  EXPECT_EQ(from_handle(handle, 400, 200).error(), "File changed during upload: size was 1000 bytes, now 500");

  std::filesystem::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {(dir_ / "missing").string(),
       "Cannot open file: No such file or directory (os error 2) \u2014 does it still exist?"},
      {(dir_ / "folder").string(), "Cannot open file: Is a directory (os error 21) \u2014 does it still exist?"},
      {(dir_ / "pipe").string(), "Cannot open file: Invalid argument (os error 22) \u2014 does it still exist?"},
  };
  for (const auto& [file, error] : cases) EXPECT_EQ(to_url(file, 0, 1).error(), error);
  EXPECT_EQ(server_.request_count("/bucket/object"), 0);
}

// A file that changes while it is being uploaded is refused at its next chunk, before anything is
// sent: the stored object would otherwise mix two versions, be cut short, or be another file than
// the one at the path. Through a handle every change of the open file is seen, an edit whose
// modification time was put back too, while a file moved, renamed or deleted goes on from the
// descriptor; by path, with the identity recorded for the file, a file put in its place is.
TEST_F(ChunkUpload, AFileThatChangesMidUploadIsRefusedBeforeItsNextChunkIsSent) {
  const std::string original = pattern_bytes(1000);
  const timespec opened_at[2] = {{1'700'000'000, 0}, {1'700'000'000, 500}};
  auto write_at = [](const std::string& path, off_t offset, const std::string& bytes, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  const std::string gone = "Cannot open file: No such file or directory (os error 2) \u2014 does it still exist?";
  std::filesystem::create_directory(dir_ / "elsewhere");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
    std::string by_handle;  // the handle command's refusal; empty: the opened file's bytes are sent
    std::string by_path;    // the by-path command's, given the identity; empty: accepted
  };
  const Case cases[] = {
      {"edited in place",
       [&](const std::string& path) {
         write_at(path, 100, std::string(100, 'Z'), 0);
         const timespec later[2] = {{1'700'000'001, 0}, {1'700'000'001, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
       },
       "File changed during upload: modified since it was opened", ""},
      // Only the change time tells this edit apart.
      {"edited in place with the modification time put back",
       [&](const std::string& path) {
         write_at(path, 100, std::string(100, 'Z'), 0);
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), opened_at, 0), 0);
       },
       "File changed during upload: modified since it was opened", ""},
      {"appended", [&](const std::string& path) { write_at(path, 0, std::string(20, 'A'), O_APPEND); },
       "File changed during upload: size was 1000 bytes, now 1020", ""},
      {"truncated", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 500), 0); },
       "File changed during upload: size was 1000 bytes, now 500", ""},
      // The same bytes and the same times in a new file: only its identity tells it apart.
      {"renamed over",
       [&](const std::string& path) {
         const std::string fresh = path + ".new";
         write_file(fresh, original);
         ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), opened_at, 0), 0);
         ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
       },
       "File changed during upload: replaced on disk", "File changed during upload: replaced on disk"},
      {"renamed", [](const std::string& path) { ASSERT_EQ(::rename(path.c_str(), (path + " (old)").c_str()), 0); }, "",
       gone},
      {"moved away",
       [&](const std::string& path) {
         const auto to = dir_ / "elsewhere" / std::filesystem::path(path).filename();
         ASSERT_EQ(::rename(path.c_str(), to.c_str()), 0);
       },
       "", gone},
      {"deleted", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, "", gone},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make_file(fmt::format("source-{}.mov", n++), original);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), opened_at, 0), 0);
    const std::string handle = open_handle(path);
    auto opened = run_command("validate_file_for_upload", {{"filePath", path}}, state_);
    const std::string file_id = opened->value("fileId", std::string());
    EXPECT_FALSE(file_id.empty());
    ASSERT_TRUE(from_handle(handle, 0, 100));
    ASSERT_TRUE(to_url(path, 0, 100, {{"fileId", file_id}}));

    let_the_file_clock_tick();
    c.change(path);
    server_.clear_log();
    auto outcome = [](const CommandResult& result) { return result ? std::string() : result.error(); };
    EXPECT_EQ(outcome(from_handle(handle, 100, 100)), c.by_handle);
    EXPECT_EQ(server_.request_count("/bucket/object"), c.by_handle.empty() ? 1 : 0);
    if (c.by_handle.empty()) EXPECT_EQ(server_.route("/bucket/object").body, original.substr(100, 100));
    server_.clear_log();
    EXPECT_EQ(outcome(to_url(path, 100, 100, {{"fileId", file_id}})), c.by_path);
    EXPECT_EQ(server_.request_count("/bucket/object"), c.by_path.empty() ? 1 : 0);
  }
}

// A file that was moved and then edited where it went, its modification time put back, is still an
// edited file: the move explains one change of its change time, not the next.
TEST_F(ChunkUpload, AMovedFileIsStillWatchedWhereItWent) {
  const std::string path = make_file("travels.mov", pattern_bytes(1000));
  const std::string handle = open_handle(path);
  const std::string moved = (dir_ / "travelled.mov").string();
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(from_handle(handle, 0, 100));

  struct stat before {};
  ASSERT_EQ(::stat(moved.c_str(), &before), 0);
  let_the_file_clock_tick();
  const int fd = ::open(moved.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "Z", 1, 500), 1);
  ::close(fd);
  const timespec put_back[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, moved.c_str(), put_back, 0), 0);
  server_.clear_log();
  EXPECT_EQ(from_handle(handle, 100, 100).error(), "File changed during upload: modified since it was opened");
  EXPECT_EQ(server_.request_count("/bucket/object"), 0);
}

TEST_F(ChunkUpload, UnsafeOrUnreachableTargetsFailWithoutNamingTheUrl) {
  const std::string path = make_file("a.bin", pattern_bytes(100));
  // A port that nothing listens on.
  int port;
  {
    HttpFixture gone;
    port = gone.port();
  }
  const std::string written = (dir_ / "written").string();
  const std::string closed = fmt::format("http://127.0.0.1:{}/b/o?X-Amz-Signature=secret", port);
  const std::string file_url = "file://" + written;
  for (const std::string& target : {closed, file_url, std::string("ftp://127.0.0.1/b/o")}) {
    auto result = to_url(path, 0, 100, {{"uploadUrl", target}, {"transferId", "t"}});
    ASSERT_FALSE(result) << target;
    EXPECT_TRUE(result.error().starts_with("Upload request failed: ")) << result.error();
    EXPECT_EQ(result.error().find("127.0.0.1"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("secret"), std::string::npos) << result.error();
  }
  EXPECT_FALSE(std::filesystem::exists(written));

  // A content type that would add a header line is refused before anything is sent.
  for (std::string type : {"text/plain\r\nX-Injected: 1", "a\nb"}) {
    auto result = to_url(path, 0, 100, {{"contentType", type}});
    EXPECT_EQ(result.error(), "Upload request failed: invalid header value for Content-Type");
  }
  EXPECT_EQ(server_.request_count("/bucket/object"), 0);
  EXPECT_TRUE(registry_empty());
}

// Chunks of several MiB are read in parts at once; every byte still comes from its own place in
// the file, whatever the chunk's offset and length.
TEST_F(ChunkUpload, ALargeChunkIsSentExactlyAtAnyOffsetAndLength) {
  const std::string content = pattern_bytes(16 * MiB, 7);
  const std::string path = make_file("large.bin", content);
  const std::string handle = open_handle(path);
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 8 * MiB}, {4095, 9 * MiB + 3}, {1, 4 * MiB}, {MiB + 7, 5 * MiB + 1}, {16 * MiB - 3 * MiB, 3 * MiB},
  };
  for (const auto& [offset, length] : cases) {
    for (bool by_handle : {true, false}) {
      server_.clear_log();
      auto result = by_handle ? from_handle(handle, offset, length) : to_url(path, offset, length);
      ASSERT_TRUE(result) << result.error();
      auto requests = server_.requests_for("/bucket/object");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(requests[0].body == content.substr(offset, length))
          << "offset " << offset << ", length " << length << (by_handle ? " through the handle" : " by path");
    }
  }
}

TEST_F(ChunkUpload, AChunkInReusedMemoryCarriesOnlyItsOwnBytes) {
  const std::string content = pattern_bytes(4 * MiB);
  for (bool by_handle : {true, false}) {
    const std::string path = make_file(by_handle ? "h.bin" : "p.bin", content);
    const std::string handle = by_handle ? open_handle(path) : "";
    auto put = [&](std::uint64_t offset, std::uint64_t length) {
      return by_handle ? from_handle(handle, offset, length) : to_url(path, offset, length);
    };
    ASSERT_TRUE(put(0, 3 * MiB));
    EXPECT_EQ(server_.route("/bucket/object").body, content.substr(0, 3 * MiB));
    // A chunk refused after its memory was taken (through a handle whose file was cut short)
    // sends nothing, and the next chunk is not mixed with what the memory held before.
    std::string reopened;
    if (by_handle) {
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * MiB)), 0);
      server_.clear_log();
      EXPECT_EQ(put(2 * MiB, 2 * MiB).error(), "File changed during upload: size was 4194304 bytes, now 3145728");
      EXPECT_EQ(server_.request_count("/bucket/object"), 0);
      reopened = open_handle(path);
    }
    ASSERT_TRUE(by_handle ? from_handle(reopened, MiB + 7, MiB + MiB / 2) : put(MiB + 7, MiB + MiB / 2));
    EXPECT_EQ(server_.route("/bucket/object").body, content.substr(MiB + 7, MiB + MiB / 2));
  }
}

TEST_F(ChunkUpload, ClosingAHandleWithChunksInFlightStopsOnlyTheReadsStillToCome) {
  const std::string content = pattern_bytes(4 * MiB);
  const std::string path = make_file("source.bin", content);
  const std::string decoy = make_file("decoy.bin", std::string(4 * MiB, 'z'));
  const std::string handle = open_handle(path);
  const std::string not_found =
      "Upload handle not found: " + handle + ". File may have been closed or session expired.";
  constexpr int kReaders = 4, kChunksEach = 8;
  std::vector<CommandResult> results(kReaders * kChunksEach);
  std::atomic<int> settled{0};
  auto range = [](int part) { return std::pair<std::uint64_t, std::uint64_t>((part % 4) * MiB, MiB); };
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        for (int i = 0; i < kChunksEach; ++i) {
          const int part = r * kChunksEach + i;
          const std::string part_url = server_.url(fmt::format("/bucket/object?part={}", part));
          results[part] = from_handle(handle, range(part).first, range(part).second, {{"uploadUrl", part_url}});
          settled.fetch_add(1);
          settled.notify_all();
        }
      });
    // Closed once the first chunk is through, while the others are being read or sent; a chunk
    // already read is still sent whole. The freed descriptor number may go to the new handles.
    settled.wait(0);
    EXPECT_EQ(run_command("close_upload_file", {{"handleId", handle}}, state_).value(), Json(true));
    for (int i = 0; i < 8; ++i) open_handle(decoy);
  }
  for (int part = 0; part < kReaders * kChunksEach; ++part) {
    if (!results[part]) {
      EXPECT_EQ(results[part].error(), not_found);
    }
  }
  for (const auto& request : server_.requests_for("/bucket/object")) {
    const int part = std::stoi(request.target.substr(request.target.find("part=") + 5));
    EXPECT_TRUE(results[part]) << part;
    EXPECT_TRUE(request.body == content.substr(range(part).first, range(part).second)) << "part " << part;
  }
}

}  // namespace
}  // namespace zamrel
