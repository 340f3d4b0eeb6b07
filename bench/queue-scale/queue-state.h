// A saved transfer state at queue scale as the page would send it: `count` download records with the
// fields of the queue's records (a ~600-byte presigned link each) in the order the page builds them,
// in the envelope of a save_download_state call. Built record by record, so that making it costs no
// more memory than its text.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zamrel::bench {

// A stable pseudo-random stream, so every run saves the same state.
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::string hex(std::size_t digits) {
    std::string out;
    while (out.size() < digits) out += fmt::format("{:016x}", next());
    out.resize(digits);
    return out;
  }
  std::string uuid() { return fmt::format("{}-{}-4{}-a{}-{}", hex(8), hex(4), hex(3), hex(3), hex(12)); }

 private:
  std::uint64_t state_;
};

inline std::string presigned_url(Stream& random, const std::string& video, const std::string& file) {
  std::string url = fmt::format(
      "https://zamrel-media-eu-central-1.s3.eu-central-1.amazonaws.com/workspaces/{}/videos/{}/original/{}"
      "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Content-Sha256=UNSIGNED-PAYLOAD"
      "&X-Amz-Credential=ASIA{}%2F20250302%2Feu-central-1%2Fs3%2Faws4_request&X-Amz-Date=20250302T140509Z"
      "&X-Amz-Expires=86400&X-Amz-Security-Token=",
      random.uuid(), video, file, random.hex(16));
  const std::string tail = fmt::format("&X-Amz-Signature={}&X-Amz-SignedHeaders=host&x-id=GetObject", random.hex(64));
  // The session token makes up the rest of the 600 bytes.
  url += random.hex(url.size() + tail.size() < 568 ? 600 - url.size() - tail.size() : 32);
  url += tail;
  return url;
}

// One download record, its fields in the order the queue's records carry them.
inline nlohmann::ordered_json download_record(Stream& random, std::size_t i) {
  static const char* const kStatuses[] = {"completed", "completed", "pending", "pending", "paused", "failed"};
  const std::string video = random.uuid();
  const std::string file = fmt::format("Interview_Take_{:05}_final_cut.mp4", i);
  const std::string relative = fmt::format("Season 2/Episode {:03}/{}", i / 100, file);
  const std::uint64_t size = 104857600 + random.next() % 4294967296ull;
  const std::string status = kStatuses[i % 6];
  const double progress = status == "completed" ? 100 : static_cast<double>(random.next() % 1000) / 10;
  nlohmann::ordered_json item = {
      {"videoId", video},
      {"filename", file},
      {"relativePath", relative},
      {"sizeBytes", std::to_string(size)},
      {"downloadUrl", presigned_url(random, video, file)},
      {"downloadUrlExpiresAt", "2025-03-03T14:05:09.000Z"},
      {"progress", progress},
      {"downloadedBytes", static_cast<std::uint64_t>(static_cast<double>(size) * progress / 100)},
      {"status", status},
      {"rootName", "Project Aurora — Ü-Dokumentation"},
      {"folderId", i % 3 ? nlohmann::ordered_json(random.uuid()) : nlohmann::ordered_json(nullptr)},
      {"localPath", fmt::format("/Users/someone/Downloads/Project Aurora — Ü-Dokumentation/{}", relative)},
      {"downloadFolder", "/Users/someone/Downloads"},
      {"overwrite", false},
      {"queuedAt", 1740924309000 + i * 37},
      {"expectedSizeBytes", size},
      {"speed", 0},
      {"eta", 0},
      {"lastUpdated", 0},
      {"retryCount", i % 4},
      {"autoRestartCount", 0},
      {"autoResume", status == "pending"},
      {"canCancel", false},
      {"partialOwner", "engine"},
  };
  if (status == "failed") {
    item["error"] = "Network error: Connection reset by peer (os error 104)";
    item["errorCode"] = "NETWORK";
  }
  return item;
}

// The compact text of the state of a queue of `count` downloads, as the page's JSON.stringify gives it.
inline std::string state_text(std::size_t count) {
  Stream random(20250302);
  std::string text = R"({"version":2,"savedAt":1740924309000,"items":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += download_record(random, i).dump();
  }
  text += R"(],"uploads":[]})";
  return text;
}

// The text of window.__ZAMREL__.invoke('save_download_state', {state}) for a queue of `count` downloads.
inline std::string save_message_text(std::size_t count) {
  return R"({"cmd":"save_download_state","args":{"state":)" + state_text(count) + "}}";
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace zamrel::bench
