// Runs one download command body outside the application, with a counting event sink:
//   zamrel-download-harness resumable|parallel URL LOCAL_PATH VIDEO_ID [--workers N] [--overwrite]
//                           [--expected BYTES]
// Prints the command's JSON result (exit 0) or its error text (exit 1) on standard output, then
// "events=<n> peak_rss_kib=<n> seconds=<s>" on standard error.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/events.h"
#include "shell/dispatcher.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s resumable|parallel URL LOCAL_PATH VIDEO_ID [--workers N] [--overwrite] "
                 "[--expected BYTES]\n",
                 argv[0]);
    return 2;
  }
  const std::string engine = argv[1];
  zamrel::Json args = {{"url", argv[2]}, {"localPath", argv[3]}, {"videoId", argv[4]}};
  for (int i = 5; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--workers") && i + 1 < argc) {
      args["numWorkers"] = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--expected") && i + 1 < argc) {
      args["expectedSize"] = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--overwrite")) {
      args["overwrite"] = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const char* command = engine == "parallel" ? "download_file_parallel" : "download_file_resumable";

  std::atomic<std::uint64_t> events{0};
  zamrel::set_event_sink([&](std::string_view, const nlohmann::json&) { events.fetch_add(1); });
  zamrel::AppState state;
  auto started = std::chrono::steady_clock::now();
  auto result = zamrel::run_command(command, args, state);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\n", result ? result->dump().c_str() : result.error().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "events=%llu peak_rss_kib=%ld seconds=%.3f\n", static_cast<unsigned long long>(events.load()),
               usage.ru_maxrss, seconds);
  std::fflush(stderr);
  std::_Exit(result ? 0 : 1);
}
