// Uploads one file in chunks through the upload command bodies outside the application, scheduled
// as the front end's upload service does (batches of 25 chunks, up to CONCURRENCY in flight):
//   zamrel-upload-harness FILE CHUNK_BYTES CONCURRENCY URLS [--by-path] [--transfer-id ID]
//                         [--content-type TYPE]
// URLS is "@LIST" (a file with the URL of part n on line n) or a template in which "{part}" stands
// for the part number, from 1, zero-padded to five digits. Without --by-path the file is opened
// once with open_upload_file and read through the handle; with it every chunk opens the file.
// Prints "<part> <etag>" for every part on standard output (exit 0) or the first failure's text
// (exit 1), then "chunks=<n> events=<n> peak_rss_kib=<n> seconds=<s>" on standard error.
//
// The commands are run as the dispatcher runs them, from a table of the four that an upload calls,
// not through the application's command table: that table links the window system, whose loading
// (some 30 ms, 2% of a 1 GiB run here) the application pays once at its start and the benchmark
// would count in every run.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "bridge/events.h"
#include "uploads/commands.h"

namespace {

// The front end asks the web service for presigned URLs this many chunks at a time and starts a
// batch only when every chunk of the one before has settled.
constexpr std::uint64_t kChunkUrlBatch = 25;

std::optional<std::vector<std::string>> part_urls(const std::string& source, std::uint64_t parts) {
  std::vector<std::string> urls;
  if (source.starts_with('@')) {
    std::ifstream list(source.substr(1));
    for (std::string line; urls.size() < parts && std::getline(list, line);) urls.push_back(line);
    if (urls.size() != parts) return std::nullopt;
    return urls;
  }
  const auto at = source.find("{part}");
  if (at == std::string::npos) return std::nullopt;
  for (std::uint64_t part = 1; part <= parts; ++part) {
    std::string url = source;
    url.replace(at, 6, fmt::format("{:05}", part));
    urls.push_back(std::move(url));
  }
  return urls;
}

void finish(int code, std::uint64_t chunks, std::uint64_t events, double seconds) {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::fflush(stdout);
  std::fprintf(stderr, "chunks=%llu events=%llu peak_rss_kib=%ld seconds=%.3f\n",
               static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(events), usage.ru_maxrss,
               seconds);
  std::fflush(stderr);
  std::_Exit(code);
}

// The dispatcher's way with a command body: the arguments' nesting checked first, and no exception
// let out of the body.
zamrel::CommandResult run_command(std::string_view name, const zamrel::Json& args, zamrel::AppState& state) {
  static constexpr std::pair<std::string_view, zamrel::CommandBody> kCommands[] = {
      {"open_upload_file", &zamrel::open_upload_file},
      {"close_upload_file", &zamrel::close_upload_file},
      {"upload_chunk_from_handle", &zamrel::upload_chunk_from_handle},
      {"upload_chunk_to_url", &zamrel::upload_chunk_to_url},
  };
  static std::atomic<std::uint64_t> next_order{1};
  const auto* entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const auto& command) { return command.first == name; });
  if (entry == std::end(kCommands)) return std::unexpected(fmt::format("Command {} not found", name));
  if (zamrel::nested_deeper_than(args, zamrel::kMostArgumentDepth))
    return std::unexpected(
        fmt::format("invalid args for command `{}`: nested deeper than {} levels", name, zamrel::kMostArgumentDepth));
  zamrel::CommandContext ctx{entry->first, args, state, {}, next_order.fetch_add(1)};
  try {
    return entry->second(ctx);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s FILE CHUNK_BYTES CONCURRENCY @URL_LIST|URL_TEMPLATE [--by-path] [--transfer-id ID] "
                 "[--content-type TYPE]\n",
                 argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::uint64_t chunk_bytes = std::strtoull(argv[2], nullptr, 10);
  const unsigned concurrency = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const std::string url_source = argv[4];
  bool by_path = false;
  std::string transfer_id = "bench-upload";
  std::string content_type = "application/octet-stream";
  for (int i = 5; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--by-path")) {
      by_path = true;
    } else if (!std::strcmp(argv[i], "--transfer-id") && i + 1 < argc) {
      transfer_id = argv[++i];
    } else if (!std::strcmp(argv[i], "--content-type") && i + 1 < argc) {
      content_type = argv[++i];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (chunk_bytes == 0 || concurrency == 0) {
    std::fprintf(stderr, "chunk size and concurrency must be positive\n");
    return 2;
  }

  std::atomic<std::uint64_t> events{0};
  zamrel::set_event_sink([&](std::string_view, const nlohmann::ordered_json&) { events.fetch_add(1); });
  zamrel::AppState state;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

  // The file size comes from the handle, as the front end takes it; by path, from the file itself.
  std::string handle_id;
  std::uint64_t file_size = 0;
  if (by_path) {
    std::error_code error;
    file_size = std::filesystem::file_size(path, error);
    if (error) {
      std::printf("Cannot read file size: %s\n", error.message().c_str());
      finish(1, 0, events.load(), elapsed());
    }
  } else {
    auto opened = run_command("open_upload_file", {{"filePath", path}}, state);
    if (!opened) {
      std::printf("%s\n", opened.error().c_str());
      finish(1, 0, events.load(), elapsed());
    }
    handle_id = (*opened)["handleId"].get<std::string>();
    file_size = (*opened)["fileSize"].get<std::uint64_t>();
  }
  const std::uint64_t parts = (file_size + chunk_bytes - 1) / chunk_bytes;
  auto urls = part_urls(url_source, parts);
  if (!urls) {
    std::printf("need %llu part URLs from %s\n", static_cast<unsigned long long>(parts), url_source.c_str());
    finish(1, 0, events.load(), elapsed());
  }

  std::vector<std::string> etags(parts);
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  std::atomic<bool> failed{false};

  auto upload_chunk = [&](std::uint64_t index) {
    const std::uint64_t offset = index * chunk_bytes;
    zamrel::Json args = {{"offset", offset},
                         {"length", std::min(chunk_bytes, file_size - offset)},
                         {"uploadUrl", (*urls)[index]},
                         {"contentType", content_type},
                         {"transferId", transfer_id}};
    if (by_path) {
      args["filePath"] = path;
    } else {
      args["handleId"] = handle_id;
    }
    auto result = run_command(by_path ? "upload_chunk_to_url" : "upload_chunk_from_handle", args, state);
    if (result) {
      etags[index] = (*result)["etag"].get<std::string>();
      return;
    }
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = fmt::format("Chunk {} failed: {}", index, result.error());
    failed.store(true);
  };

  // A worker that finishes a chunk takes the batch's next one, which is the front end's "launch the
  // next when any in-flight chunk settles"; the first failure stops further launches.
  for (std::uint64_t batch = 0; batch < parts && !failed.load(); batch += kChunkUrlBatch) {
    const std::uint64_t batch_end = std::min(parts, batch + kChunkUrlBatch);
    std::atomic<std::uint64_t> next{batch};
    std::vector<std::jthread> workers;
    for (unsigned w = 0; w < concurrency && w < batch_end - batch; ++w) {
      workers.emplace_back([&] {
        for (std::uint64_t index; !failed.load() && (index = next.fetch_add(1)) < batch_end;) upload_chunk(index);
      });
    }
  }

  if (!by_path) run_command("close_upload_file", {{"handleId", handle_id}}, state);
  const double seconds = elapsed();
  if (failure) {
    std::printf("%s\n", failure->c_str());
    finish(1, parts, events.load(), seconds);
  }
  for (std::uint64_t index = 0; index < parts; ++index)
    std::printf("%llu %s\n", static_cast<unsigned long long>(index + 1), etags[index].c_str());
  finish(0, parts, events.load(), seconds);
}
