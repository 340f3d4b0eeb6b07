// The native log: line format in UTC whatever the time zone, Info and above only, both outputs,
// and the 40000-byte rule of the log file.
#include "runtime/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "fixtures/temp-dir.h"

namespace zamrel {
namespace {

using namespace std::chrono;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// sys_days counts days in UTC, so the result does not depend on the time zone that a test sets.
system_clock::time_point utc(int year, unsigned month, unsigned day, int h, int m, int s) {
  return sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) + hours(h) + minutes(m) +
         seconds(s);
}

// Switches the process's time zone for one scope and puts the old one back. tzset has to follow
// each change, because the C library keeps the zone it has already read.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The value is copied, since the setenv below may invalidate the pointer from getenv. An empty
    // saved_ stands for an unset variable when restoring.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", saved_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string saved_;
};

TEST(LogLine, FormatInUtcWhateverTheTimeZone) {
  struct Case {
    const char* zone;
    system_clock::time_point time;
    const char* target;
    spdlog::level::level_enum level;
    const char* expected;
  };
  // The zones are chosen so that local time would show. 23:59:59 UTC on 1 March is already 2 March
  // in Kathmandu, and midnight UTC on 31 December is still the 30th in St. John's. The last case
  // also fixes that critical is written as ERROR.
  const Case cases[] = {
      {"UTC", utc(2025, 3, 1, 14, 5, 9), "app_lib::helper", spdlog::level::info,
       "[2025-03-01][14:05:09][app_lib::helper][INFO] started\n"},
      {"Asia/Kathmandu", utc(2025, 3, 1, 23, 59, 59), "app_lib", spdlog::level::warn,
       "[2025-03-01][23:59:59][app_lib][WARN] started\n"},
      {"America/St_Johns", utc(2024, 12, 31, 0, 0, 0), "app_lib::updater", spdlog::level::err,
       "[2024-12-31][00:00:00][app_lib::updater][ERROR] started\n"},
      {"Pacific/Kiritimati", utc(2026, 1, 2, 3, 4, 5), "app_lib::helper::server", spdlog::level::critical,
       "[2026-01-02][03:04:05][app_lib::helper::server][ERROR] started\n"},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.zone);
    EXPECT_EQ(format_log_line(c.time, c.target, c.level, "started"), c.expected) << c.zone;
  }
}

TEST(LogFile, FortyThousandByteRule) {
  struct Case {
    const char* name;
    std::size_t existing;  // bytes left by an earlier run (0: no file)
    std::vector<std::size_t> records;
    std::size_t size_after_open;
    std::vector<std::size_t> sizes_after;  // file size after each record
  };
  // At opening, a file of 40000 bytes or more is deleted. When writing, the sum decides: 39990 +
  // 10 = 40000 still fits, while 39990 + 11 = 40001 starts a new file holding just the 11 bytes. A
  // record is never split, so one of 50000 bytes is written whole and the next record starts anew.
  const Case cases[] = {
      {"file at the limit is deleted at start", 40000, {10}, 0, {10}},
      {"file past the limit is deleted at start", 45000, {10}, 0, {10}},
      {"record that just fits is appended", 39990, {10}, 39990, {40000}},
      {"record one byte too long starts anew", 39990, {11}, 39990, {11}},
      {"oversized record into an empty file is whole", 0, {50000, 5}, 0, {50000, 5}},
      {"oversized record into a non-empty file", 100, {50000, 7}, 100, {50000, 7}},
      {"records accumulate below the limit", 0, {20000, 19999, 1, 1}, 0, {20000, 39999, 40000, 1}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "Zamrel.log";
    if (c.existing) write_file(path, std::string(c.existing, 'o'));
    auto file = LogFile::open(path);
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
    EXPECT_EQ(std::filesystem::file_size(path), c.size_after_open) << c.name;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      // The newline counts towards the record's size, hence the minus 1. Each record repeats its
      // own letter, so the check of the file's end cannot be met by an older record.
      std::string line(c.records[i] - 1, char('a' + i));
      line += '\n';
      ASSERT_TRUE((*file)->write(line).has_value()) << c.name;
      EXPECT_EQ(std::filesystem::file_size(path), c.sizes_after[i]) << c.name << " after record " << i;
      // The newest record is always whole at the end of the file.
      EXPECT_TRUE(read_file(path).ends_with(line)) << c.name;
    }
  }
}

TEST(Logging, InfoAndAboveToStdoutAndTheFileInACreatedFolder) {
  TempDir dir;
  auto folder = dir / "state/com.zamrel.downloader/logs";
  // The nested folder does not exist yet, so this call has to create it. It comes before the
  // logger is requested, so the records have both outputs to go to.
  ASSERT_TRUE(init_logging(folder, "Zamrel.log").has_value());
  ::testing::internal::CaptureStdout();
  auto log = logger("app_lib::helper");
  log->trace("trace record");
  log->debug("debug record");
  log->info("info {}", 1);
  log->warn("warn record");
  log->error("error record");
  // A target that asks for more still writes nothing below Info.
  log->set_level(spdlog::level::trace);
  log->debug("debug after level change");
  log->set_level(spdlog::level::info);
  // Both outputs are read right after this, and records still held in a buffer would be missing
  // from them.
  flush_logs();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string file = read_file(folder / "Zamrel.log");

  for (const std::string& text : {out, file}) {
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::helper\]\[(INFO|WARN|ERROR)\] .*\n)");
    std::string rest = text;
    std::vector<std::string> levels;
    std::smatch match;
    // Each match must begin where the previous one ended, and the dot does not cross a newline, so
    // the loop consumes one line at a time. A malformed line stops it and stays in rest, which the
    // check below expects to be empty.
    while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
      // The level is copied before rest changes, because match refers to the characters of rest.
      levels.push_back(match[1]);
      rest = match.suffix();
    }
    EXPECT_EQ(rest, "") << text;
    EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "WARN", "ERROR"})) << text;
    EXPECT_NE(text.find("] info 1\n"), std::string::npos);
    // This covers the record logged after the level change too, since its text also contains
    // "debug".
    EXPECT_EQ(text.find("debug"), std::string::npos);
    EXPECT_EQ(text.find("trace"), std::string::npos);
  }
}

}  // namespace
}  // namespace zamrel
