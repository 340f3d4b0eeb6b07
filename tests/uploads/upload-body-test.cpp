// The slicing of a chunk body and its progress events, whatever buffer size the client pulls with.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "bridge/events.h"
#include "uploads/upload-body.h"

namespace zamrel {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;

struct Recorded {
  std::mutex mutex;
  std::vector<nlohmann::json> payloads;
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
    for (std::size_t capacity : {std::size_t{16 * 1024}, std::size_t{100'000}, std::size_t{4 * 1024 * 1024}}) {
      recorded->payloads.clear();
      UploadBodyStream body(chunk, "t-1");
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
  UploadBodyStream body(chunk, std::nullopt);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  while (std::size_t n = body.read(buffer.data(), buffer.size())) total += n;
  EXPECT_EQ(total, chunk.size());
  EXPECT_TRUE(recorded->payloads.empty());
  set_event_sink(nullptr);
}

}  // namespace
}  // namespace zamrel
