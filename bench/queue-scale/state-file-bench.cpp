// The native cost of saving a long transfer queue: the page's save message of 10,000 and of 100,000
// download records taken from its text to the synced state file and the reply, step by step, with
// the peak memory of the whole path, and a tiny page call's round trip alone and behind such a save.
//   zamrel-state-file-bench [--runs N] [--dir DIR] [--counts 10000,100000]
// Each queue length runs in a process of its own (its peak memory is its own). Every written file is
// read back and compared with the state that was sent. Prints one line per queue length, the tiny
// call's figures, then
//   NATIVE snapshot_native_ms_10k=<ms> snapshot_native_ms_100k=<ms> snapshot_native_peak_mib_100k=<MiB>
// Before that line come the state file's own figures at 1,000, 10,000 and 100,000 items: the CPU (all
// threads) of a save and of a read by value (the page's compact text parsed, written by
// write_state_file; read_state_file) and by text (write_state_file_text of the text in the file's
// form, as the page sends it; read_state_file_text), each save over the file this process wrote last
// and once over one it did not (its backup step then reads and checks the old file); every text save
// is checked to write the bytes of the value path. With --text-only only these run, and end in
//   RESULT state_save_cpu_10k_ms=<ms> state_read_cpu_10k_ms=<ms> ...
// where a snapshot's cost is the median of the save command (from the read arguments to the synced
// file) and its reply, once the message has been read off the main thread (that reading is
// printed apart), and the peak is that of the whole path from the message's text on.
#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "downloads/state-file.h"
#include "queue-state.h"
#include "runtime/utf8.h"
#include "shell/dispatcher.h"
#include "shell/page-call.h"
#include "shell/window.h"

namespace zamrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double peak_mib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

PageMessage message_of(std::string text) {
  PageMessage message = page_message_of(std::move(text));
  message.origin_url = std::string(kPageOrigin) + "/index.html";
  message.window_label = "main";
  message.webview_label = "main";
  return message;
}

struct Figures {
  double read_ms = 0, command_ms = 0, reply_ms = 0, free_ms = 0, first_command_ms = 0;
  double message_mib = 0, file_mib = 0, peak_mib = 0, peak_before_save_mib = 0, peak_after_save_mib = 0;
  bool read_back_equal = false;
};

// One queue length, in the calling process: `runs` saves of the same message, timed step by step.
// The text is made anew for each run, as the window receives it anew, so that no other copy of it
// counts in the peak.
Figures measure_saves(std::size_t count, int runs, const std::filesystem::path& data_home) {
  Figures figures;
  AppState state;
  std::vector<double> read, command, reply, release;
  std::optional<Json> sent;
  for (int run = 0; run < runs; ++run) {
    std::string text = save_message_text(count);
    figures.message_mib = static_cast<double>(text.size()) / 1048576;
    auto start = Clock::now();
    auto call = read_page_call(message_of(std::move(text)));
    read.push_back(ms_since(start));
    if (!call) throw std::runtime_error("the message does not read as a call");
    if (run == 0) figures.peak_before_save_mib = peak_mib();

    start = Clock::now();
    auto result = run_command(call->key, call->args, state, {}, call->notes);
    command.push_back(ms_since(start));
    if (!result) throw std::runtime_error("save failed: " + result.error());
    if (run == 0) figures.peak_after_save_mib = peak_mib();

    start = Clock::now();
    OrderedJson envelope = OrderedJson::object();
    envelope["ok"] = *result;
    std::string answer = json_text(envelope);
    reply.push_back(ms_since(start));

    if (run + 1 == runs) sent = std::move(call->args["state"]);
    start = Clock::now();
    call.reset();  // done on the command's thread once it has answered
    release.push_back(ms_since(start));
  }
  figures.read_ms = median(read);
  figures.command_ms = median(command);
  figures.reply_ms = median(reply);
  figures.free_ms = median(release);
  figures.peak_mib = peak_mib();
  const auto paths = state_file_paths(data_home / "com.zamrel.downloader");
  figures.file_mib = static_cast<double>(std::filesystem::file_size(paths.state)) / 1048576;
  auto back = read_state_file(paths);
  figures.read_back_equal = back && sent && *back == *sent;

  // A save over a state file that this process neither wrote nor read (one written by an earlier
  // run of the program, where the page saved before it restored): the old file is read and checked.
  std::filesystem::copy_file(paths.state, paths.temp, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(paths.temp, paths.state);
  const Json args = {{"state", *sent}};
  auto start = Clock::now();
  auto result = run_command("save_download_state", args, state);
  figures.first_command_ms = ms_since(start);
  if (!result) throw std::runtime_error("save failed: " + result.error());
  return figures;
}

// Runs measure_saves in a child process and hands its figures back through a pipe.
std::optional<Figures> measure_in_child(std::size_t count, int runs, const std::filesystem::path& data_home) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    Figures figures;
    int code = 0;
    try {
      figures = measure_saves(count, runs, data_home);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      code = 1;
    }
    (void)!::write(pipe_fds[1], &figures, sizeof figures);
    std::_Exit(code);
  }
  ::close(pipe_fds[1]);
  Figures figures;
  const bool got = ::read(pipe_fds[0], &figures, sizeof figures) == sizeof figures;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return figures;
}

// Marks a call answered and wakes this thread's loop, which an application command's answer (given on
// its own thread) does not otherwise reach.
void answered_on_any_thread(std::promise<void>& answered) {
  answered.set_value();
  g_main_context_wakeup(nullptr);
}

// A page call through the window's way in, answered: the milliseconds from handing the text over to
// the answer, with this thread as the main thread that the shell's calls come back to.
double round_trip_ms(const std::string& text) {
  std::promise<void> answered;
  auto done = answered.get_future();
  const auto start = Clock::now();
  submit_page_message(message_of(text), [&answered](CommandResult) { answered_on_any_thread(answered); });
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  return ms_since(start);
}

// The same call read and handled on this thread, as the window did before it handed texts over.
double inline_round_trip_ms(const std::string& text) {
  std::promise<void> answered;
  auto done = answered.get_future();
  const auto start = Clock::now();
  auto call = read_page_call(message_of(text));
  handle_page_call(std::move(*call), [&answered](CommandResult) { answered_on_any_thread(answered); });
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  return ms_since(start);
}

// A tiny page call: alone, read on the calling thread the old way, and right behind a long save
// that is still being read.
void tiny_calls(std::size_t behind_count) {
  g_main_context_acquire(nullptr);
  const std::string app_command = R"({"cmd":"get_app_data_dir","args":{}})";
  const std::string shell_call = R"({"cmd":"plugin:app|version","args":{}})";
  std::vector<double> command, shell, command_inline, shell_inline;
  for (int i = 0; i < 200; ++i) {
    command.push_back(round_trip_ms(app_command));
    shell.push_back(round_trip_ms(shell_call));
    command_inline.push_back(inline_round_trip_ms(app_command));
    shell_inline.push_back(inline_round_trip_ms(shell_call));
  }
  const std::string save = save_message_text(behind_count);
  std::vector<double> behind;
  for (int i = 0; i < 5; ++i) {
    std::promise<void> saved;
    auto save_done = saved.get_future();
    submit_page_message(message_of(save), [&saved](CommandResult) { answered_on_any_thread(saved); });
    behind.push_back(round_trip_ms(app_command));
    while (save_done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, TRUE);
  }
  std::printf(
      "tiny call round trip (median of 200, ms): application command %.3f (read in place %.3f), shell call %.3f "
      "(read in place %.3f); application command behind a save of %zu items being read: %.3f\n",
      median(command), median(command_inline), median(shell), median(shell_inline), behind_count, median(behind));
  g_main_context_release(nullptr);
}

double cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The CPU milliseconds of `step`, which throws on failure.
template <class Step>
double cpu_ms_of(const Step& step) {
  const double start = cpu_ms();
  step();
  return cpu_ms() - start;
}

template <class Result>
void expect_done(const Result& result, const char* what) {
  if (!result) throw std::runtime_error(fmt::format("{} failed: {}", what, result.error()));
}

struct TextFigures {
  double value_save = 0, text_save = 0, text_save_foreign = 0, compact_text_save = 0;
  double value_read = 0, text_read = 0, plain_read = 0;
  double file_mib = 0;
};

// Replaces the state file with a byte copy under a new inode: a file this process did not write.
void make_foreign(const StateFilePaths& paths) {
  std::filesystem::copy_file(paths.state, paths.temp, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(paths.temp, paths.state);
}

// The state file's paths at one queue length, in this process.
TextFigures measure_text_paths(std::size_t count, int runs, const std::filesystem::path& dir) {
  const auto paths = state_file_paths(dir / fmt::format("text-{}", count));
  const std::string compact = state_text(count);
  std::vector<double> value_save, text_save, value_read, text_read, plain_read;
  for (int run = 0; run < runs; ++run)
    value_save.push_back(cpu_ms_of([&] {
      const Json state = Json::parse(compact);  // as the page's message was read
      expect_done(write_state_file(paths, state), "save by value");
    }));
  const std::string expected = read_whole(paths.state);  // the file's form, as the page now sends it
  auto check_file = [&](const char* what) {
    if (read_whole(paths.state) != expected)
      throw std::runtime_error(fmt::format("{} wrote other bytes than the value path", what));
  };
  TextFigures figures;
  figures.file_mib = static_cast<double>(expected.size()) / 1048576;
  for (int run = 0; run < runs; ++run) {
    text_save.push_back(cpu_ms_of([&] { expect_done(write_state_file_text(paths, expected), "save by text"); }));
    check_file("the text save");
  }
  make_foreign(paths);
  figures.text_save_foreign =
      cpu_ms_of([&] { expect_done(write_state_file_text(paths, expected), "save by text over a foreign file"); });
  check_file("the text save over a foreign file");
  figures.compact_text_save =
      cpu_ms_of([&] { expect_done(write_state_file_text(paths, compact), "save of the compact text"); });
  check_file("the save of the compact text");
  for (int run = 0; run < runs; ++run) {
    value_read.push_back(cpu_ms_of([&] {
      auto read = read_state_file(paths);
      expect_done(read, "read by value");
    }));
    text_read.push_back(cpu_ms_of([&] {
      auto read = read_state_file_text(paths);
      expect_done(read, "read by text");
      if (*read != expected) throw std::runtime_error("the text read is not the file");
    }));
    // What reading did before the text was checked in one pass: UTF-8 checked, then parsed.
    plain_read.push_back(cpu_ms_of([&] {
      const std::string text = read_whole(paths.state);
      if (!is_valid_utf8(text)) throw std::runtime_error("not UTF-8");
      const Json parsed = Json::parse(text);
    }));
  }
  figures.value_save = median(value_save);
  figures.text_save = median(text_save);
  figures.value_read = median(value_read);
  figures.text_read = median(text_read);
  figures.plain_read = median(plain_read);
  std::filesystem::remove_all(paths.state.parent_path());
  return figures;
}

// Prints the state file's figures at 1,000, 10,000 and 100,000 items, then their summary line
// under `label`.
void text_paths(int runs, const std::filesystem::path& dir, const char* label) {
  std::map<std::size_t, TextFigures> results;
  for (std::size_t count : {1000, 10000, 100000}) {
    const TextFigures f = measure_text_paths(count, runs, dir);
    results[count] = f;
    std::printf(
        "state file items=%zu file_mib=%.1f cpu_ms: save by value %.1f (parse of the page's text, write, free), "
        "save by text %.1f (over a file this process did not write %.1f; the page's compact text %.1f), "
        "read by value %.1f (the plain parse before the check %.1f), read by text %.1f\n",
        count, f.file_mib, f.value_save, f.text_save, f.text_save_foreign, f.compact_text_save, f.value_read,
        f.plain_read, f.text_read);
    std::fflush(stdout);
  }
  std::printf("%s", label);
  for (auto [count, name] : {std::pair{1000, "1k"}, {10000, "10k"}, {100000, "100k"}})
    std::printf(" state_save_cpu_%s_ms=%.1f state_read_cpu_%s_ms=%.1f", name, results[count].text_save, name,
                results[count].text_read);
  std::printf(" state_save_by_value_cpu_10k_ms=%.1f state_read_by_value_cpu_10k_ms=%.1f\n", results[10000].value_save,
              results[10000].value_read);
  std::fflush(stdout);
}

std::vector<std::size_t> counts_of(const char* list) {
  std::vector<std::size_t> counts;
  for (const char* at = list; *at;) {
    char* end = nullptr;
    counts.push_back(std::strtoull(at, &end, 10));
    at = *end == ',' ? end + 1 : end;
  }
  return counts;
}

}  // namespace
}  // namespace zamrel::bench

int main(int argc, char** argv) {
  using namespace zamrel::bench;
  int runs = 5;
  std::filesystem::path dir = "/var/tmp/zamrel-queue-scale";
  std::vector<std::size_t> counts = {10000, 100000};
  bool text_only = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(2, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
      dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--counts") && i + 1 < argc) {
      counts = counts_of(argv[++i]);
    } else if (!std::strcmp(argv[i], "--text-only")) {
      text_only = true;
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--dir DIR] [--counts 10000,100000] [--text-only]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  try {
    text_paths(runs, dir, text_only ? "RESULT" : "STATE_FILE");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (text_only) {
    std::filesystem::remove_all(dir);
    return 0;
  }

  std::map<std::size_t, Figures> results;
  for (std::size_t count : counts) {
    auto figures = measure_in_child(count, runs, dir);
    if (!figures) {
      std::fprintf(stderr, "the run of %zu items failed\n", count);
      return 1;
    }
    results[count] = *figures;
    std::printf(
        "items=%zu message_mib=%.1f file_mib=%.1f read_message_ms=%.1f save_command_ms=%.1f "
        "(over a file this process did not write %.1f) reply_ms=%.3f free_after_reply_ms=%.1f "
        "peak_mib=%.0f (%.0f before the first save, %.0f after it) read_back_equal=%s\n",
        count, figures->message_mib, figures->file_mib, figures->read_ms, figures->command_ms,
        figures->first_command_ms, figures->reply_ms, figures->free_ms, figures->peak_mib,
        figures->peak_before_save_mib, figures->peak_after_save_mib, figures->read_back_equal ? "yes" : "NO");
    std::fflush(stdout);
    if (!figures->read_back_equal) return 1;
  }
  tiny_calls(counts.front());

  auto snapshot_ms = [&](std::size_t count) {
    auto it = results.find(count);
    return it == results.end() ? -1.0 : it->second.command_ms + it->second.reply_ms;
  };
  auto peak = results.contains(100000) ? results[100000].peak_mib : -1.0;
  std::printf("NATIVE snapshot_native_ms_10k=%.1f snapshot_native_ms_100k=%.1f snapshot_native_peak_mib_100k=%.0f\n",
              snapshot_ms(10000), snapshot_ms(100000), peak);
  std::filesystem::remove_all(dir);
  return 0;
}
