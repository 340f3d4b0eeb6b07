// Child processes: an explicit program path and argument vector (never a shell), standard input
// from the null device, standard output and error drained concurrently, exit status and signal
// reported. Used by the free-space check, the self-updater and the media helper.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zamrel {

struct ChildOptions {
  // argv[0] is the program: a path with a "/" is used as it is; a bare name is looked up
  // with find_program (absolute PATH entries only).
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> working_directory;
  // Added to (or replacing in) the parent's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Zero: no limit. On expiry the child's process group is killed and timed_out is set.
  std::chrono::milliseconds timeout{0};
  // A stop request ends the child's process group; the result then has `stopped` set. A stop that
  // is already requested keeps the program from starting at all.
  std::stop_token stop;
  // Zero: a stop kills the group at once. Otherwise the group is first sent SIGTERM and is killed
  // only when its leader has not ended within this time.
  std::chrono::milliseconds stop_grace{0};
  // Output beyond this many bytes per stream is read and discarded.
  std::size_t max_output_bytes = 16 * 1024 * 1024;
  // Called with every piece of standard error as it arrives (on the calling thread).
  std::function<void(std::string_view)> on_stderr;
  // Called with every piece of standard output as it arrives (on the calling thread).
  std::function<void(std::string_view)> on_stdout;
};

struct ChildResult {
  int exit_code = -1;  // -1 when the child was ended by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool stopped = false;
  std::string out;
  std::string err;
  // The operating system's text when waiting for the started child failed: how it ended is unknown.
  std::optional<std::string> wait_error;

  bool succeeded() const { return exit_code == 0 && signal == 0 && !timed_out && !stopped && !wait_error; }
};

// Runs the program to its end. Fails only when it cannot be started; the text is the
// operating system's description of that failure. Once the group is being ended (stop or time
// limit) and its leader is gone, the rest of the group is killed too and output still held open by
// anyone outside the group is no longer waited for.
std::expected<ChildResult, std::string> run_child(const ChildOptions& options);

// Starts the program detached from this process (its own session, standard streams on the
// null device) and does not wait for it. Returns its process id.
std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv);

// Starts the program with this process's standard streams and does not wait for it.
std::expected<pid_t, std::string> spawn_inheriting(const std::vector<std::string>& argv);

// Starts the program in a session of its own, with this process's standard streams, and does not
// wait for it: for programs that must outlive this process (a relaunch, an installation hand-off).
// `environment` is added to (or replaces in) this process's environment for the program only.
std::expected<pid_t, std::string> spawn_detached_inheriting(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment = {});

// Looks a bare program name up on PATH. Empty and relative PATH entries are skipped, so the
// working directory is never searched; only regular executable files count.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The entries of a "PATH"-style list in order, empty ones included (callers that search skip them,
// callers that rewrite the list keep them).
std::vector<std::string_view> search_path_entries(std::string_view path);

// True when the path names a regular file that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace zamrel
