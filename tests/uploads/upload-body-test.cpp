// The slicing of a chunk body and its progress events, whatever buffer size the client pulls with
// and wherever its buffer lies, and the reading of the chunk from its file as it goes out.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/events.h"
#include "fixtures/temp-dir.h"
#include "runtime/unique-fd.h"
#include "uploads/upload-body.h"

namespace zamrel {
namespace {

using testing::TempDir;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;

struct Recorded {
  std::mutex mutex;
  std::vector<nlohmann::json> payloads;
};

// A chunk's bytes in a file of their own, `offset` bytes into it, and bodies that read them.
class ChunkFile {
 public:
  explicit ChunkFile(const std::string& chunk, std::uint64_t offset = 0)
      : path_((dir_ / "chunk.bin").string()), offset_(offset), length_(chunk.size()) {
    {
      std::ofstream out(path_, std::ios::binary);
      out << std::string(offset, 'x') << chunk;
    }
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // A body of the whole chunk, of a file that never changes.
  UploadBodyStream body(std::optional<std::string> transfer_id) const {
    ChunkFileSource source{
        .fd = fd_.get(),
        .offset = offset_,
        .changed = [] { return std::optional<std::string>(); },
        .describe = [](const std::string& error) { return "Read failed: " + error; },
    };
    return UploadBodyStream(std::move(source), length_, std::move(transfer_id));
  }

 private:
  TempDir dir_;
  std::string path_;
  std::uint64_t offset_;
  std::uint64_t length_;
  UniqueFd fd_;
};

TEST(UploadBody, ReportsEachWholeMebibyteAndTheEnd) {
  struct Case {
    std::uint64_t length;
    std::vector<std::uint64_t> reports;
  };
  const Case cases[] = {
      {0, {}},
      {300 * KiB, {307200}},
      {MiB, {1048576}},
      {5 * MiB / 2, {1048576, 2097152, 2621440}},
      {MiB + 1, {1048576, 1048577}},
  };
  auto recorded = std::make_shared<Recorded>();
  set_event_sink([recorded](std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(recorded->mutex);
    if (event == "upload-progress") recorded->payloads.push_back(payload);
  });
  for (const auto& c : cases) {
    std::string chunk(c.length, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
    const ChunkFile file(chunk);
    for (std::size_t capacity : {std::size_t{16 * 1024}, std::size_t{100'000}, std::size_t{4 * 1024 * 1024}}) {
      recorded->payloads.clear();
      UploadBodyStream body = file.body("t-1");
      std::string sent;
      std::vector<char> buffer(capacity);
      while (std::size_t n = body.read(buffer.data(), capacity)) {
        EXPECT_LE(n, kSliceBytes);
        sent.append(buffer.data(), n);
      }
      EXPECT_EQ(sent, chunk) << c.length;
      std::vector<std::uint64_t> reports;
      for (const auto& p : recorded->payloads) {
        EXPECT_EQ(p["transferId"], "t-1");
        reports.push_back(p["streamedBytes"].get<std::uint64_t>());
      }
      EXPECT_EQ(reports, c.reports) << c.length << " pulled " << capacity << " at a time";
    }
  }

  // Without a transfer id the body is the same and nothing is reported.
  recorded->payloads.clear();
  std::string chunk(3 * MiB, 'z');
  const ChunkFile file(chunk);
  UploadBodyStream body = file.body(std::nullopt);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  while (std::size_t n = body.read(buffer.data(), buffer.size())) total += n;
  EXPECT_EQ(total, chunk.size());
  EXPECT_TRUE(recorded->payloads.empty());
  set_event_sink(nullptr);
}

// A copy whose destination lies a few bytes past its source, modulo a page, takes the kernel's copy
// out of the page cache several times the CPU on some processors; the page cache holds the file in
// whole pages, so the source's place is its offset in the file. Pulled into one buffer that stays
// where it is, as the HTTP client does, the body hands over one short piece when the distance is
// such a one, and every later copy is at a whole-page distance; the bytes and the reports are the
// same at every distance.
TEST(UploadBody, CopiesIntoAClientBufferThatStaysPutAreMadeAtAGoodDistance) {
  constexpr std::uint64_t kPage = 4096;
  const std::uint64_t length = 2 * MiB + 12345;
  std::string chunk(length, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 13 + i / 4096);
  std::vector<char> storage(kSliceBytes + 2 * kPage);
  auto recorded = std::make_shared<Recorded>();
  set_event_sink([recorded](std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(recorded->mutex);
    if (event == "upload-progress") recorded->payloads.push_back(payload);
  });
  // The chunk starts a little way into a page of its file.
  constexpr std::uint64_t kOffset = 1000;
  const ChunkFile file(chunk, kOffset);
  auto distance = [](const char* to, std::uint64_t from) {
    return (reinterpret_cast<std::uintptr_t>(to) - from) % kPage;
  };
  for (std::uint64_t wanted : {0, 1, 8, 16, 31, 32, 48, 63, 64, 100, 2048, 4095}) {
    // The client's buffer, `wanted` bytes past the chunk's start modulo a page.
    char* buffer = storage.data();
    while (distance(buffer, kOffset) != wanted) ++buffer;
    recorded->payloads.clear();
    UploadBodyStream body = file.body("t-1");
    std::string sent;
    int short_pieces = 0;
    while (std::size_t n = body.read(buffer, kSliceBytes)) {
      const std::uint64_t at = distance(buffer, kOffset + sent.size());
      EXPECT_LE(n, kSliceBytes);
      if (at != 0 && at < 64) {
        ++short_pieces;
        EXPECT_EQ(n, at) << "a copy at distance " << at << " after " << sent.size() << " bytes";
      }
      sent.append(buffer, n);
    }
    EXPECT_TRUE(sent == chunk) << wanted;
    EXPECT_LE(short_pieces, 1) << wanted;
    std::vector<std::uint64_t> reports;
    for (const auto& p : recorded->payloads) reports.push_back(p["streamedBytes"].get<std::uint64_t>());
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{1048576, 2097152, length})) << wanted;
  }
  set_event_sink(nullptr);
}

// A chunk read from its file as it goes out: the same bytes at any offset; once its last byte is read
// the file is asked whether it changed, and a change, or a failed read, stops the body before those
// bytes are handed over, with the reason in place of more bytes.
TEST(UploadBody, AFileChunkGoesOutAsReadAndStopsBeforeItsLastBytesWhenTheFileChanged) {
  std::string content(4 * MiB + 333, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31) ^ (i >> 12));
  const ChunkFile file(content);
  ASSERT_GE(file.fd(), 0);
  auto pull_all = [](UploadBodyStream& body) {
    std::string sent;
    std::vector<char> buffer(256 * KiB + 100);
    while (std::size_t n = body.read(buffer.data() + 100, buffer.size() - 100)) sent.append(buffer.data() + 100, n);
    return sent;
  };
  struct Case {
    std::uint64_t offset, length;
    std::optional<std::string> change;  // what the file check answers
  };
  const Case cases[] = {
      {0, content.size(), std::nullopt},
      {1000, 3 * MiB + 7, std::nullopt},
      {4095, 1, std::nullopt},
      {0, 2 * MiB, "File changed during upload: modified since it was opened"},
      {MiB + 5, 100, "File changed during upload: modified since it was opened"},
  };
  for (const Case& c : cases) {
    int asked = 0;
    ChunkFileSource source{
        .fd = file.fd(),
        .offset = c.offset,
        .changed = [&] { return ++asked, c.change; },
        .describe = [](const std::string& error) { return "Read failed: " + error; },
    };
    UploadBodyStream body(source, c.length, std::nullopt);
    const std::string sent = pull_all(body);
    EXPECT_EQ(asked, 1) << c.offset;
    EXPECT_EQ(body.failure(), c.change) << c.offset;
    if (!c.change) {
      EXPECT_TRUE(sent == content.substr(c.offset, c.length)) << c.offset << "+" << c.length;
    } else {
      // Whatever went out is the file's, and the chunk's last bytes did not.
      EXPECT_LT(sent.size(), c.length);
      EXPECT_TRUE(sent == content.substr(c.offset, sent.size()));
    }
  }

  // A file cut short under the read: the check's reason when it has one, else the read's own words.
  ASSERT_EQ(::truncate(file.path().c_str(), 2 * MiB), 0);
  for (const std::optional<std::string>& change :
       {std::optional<std::string>("File changed during upload: size was 4194637 bytes, now 2097152"),
        std::optional<std::string>()}) {
    ChunkFileSource source{
        .fd = file.fd(),
        .offset = MiB,
        .changed = [&] { return change; },
        .describe = [](const std::string& error) { return "Read failed: " + error; },
    };
    UploadBodyStream body(source, 2 * MiB, std::nullopt);
    const std::string sent = pull_all(body);
    EXPECT_LE(sent.size(), MiB);  // the bytes the file still had, at most
    EXPECT_EQ(body.failure(), change.value_or("Read failed: failed to fill whole buffer"));
  }
}

}  // namespace
}  // namespace zamrel
