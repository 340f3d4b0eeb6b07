// Child processes on posix_spawn with poll-drained pipes.
#include "runtime/child-process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "runtime/unique-fd.h"

// Starts programs with posix_spawn and either follows them to their end or leaves them to a
// background waiter. For a followed run, run_child spawns with pipes, drain_streams reads them
// until they close, and reap then collects the exit status; both loops call enforce_bounds, which
// acts through the GroupEnding held in the shared ChildRun. The other starters go through
// spawn_reaped, where a detached thread does the waiting. Signals are sent to the negated process
// id, which works because spawn makes each child the leader of its own group.
extern char** environ;

namespace zamrel {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Entries are split at their first "=", so "A=b=c" becomes key "A" with value "b=c". The map
// leaves one entry per key, and extra is applied last so that it wins over the inherited value.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& [key, value] : extra) env[key] = value;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// The pointers lead into strings, which must stay alive and unchanged while they are used. The
// closing null is the end mark that argv and envp need.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A path with a slash is passed on unchecked, so a missing file shows up later as the error of
// posix_spawn.
std::expected<std::string, std::string> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(errno_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  auto found = find_program(program);
  if (!found) return std::unexpected(errno_text(ENOENT));
  return found->string();
}

struct Spawned {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

enum class Streams { Piped, Inherit, Null };

std::expected<Spawned, std::string> spawn(const std::vector<std::string>& argv_in, Streams streams,
                                          const std::optional<std::filesystem::path>& cwd,
                                          const std::vector<std::pair<std::string, std::string>>& extra_env,
                                          bool new_session) {
  if (argv_in.empty()) return std::unexpected(std::string("no program given"));
  auto program = resolve_program(argv_in[0]);
  if (!program) return std::unexpected(program.error());

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (streams == Streams::Piped) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      close(out_pipe[0]);
      close(out_pipe[1]);
      return std::unexpected(errno_text(e));
    }
  }
  // The parent's write ends must be closed once this function is done: while one stays open,
  // drain_streams never sees the end of that stream.
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams != Streams::Inherit) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (streams == Streams::Piped) {
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps descriptors 1 and 2
    // but not the original pipe ends.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  } else if (streams == Streams::Null) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  // Ignored signals and the blocked mask survive an exec. Resetting both lets the child react to
  // the SIGTERM of a graceful stop even if this process ignores or blocks it.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A new session already makes the child a group leader, so no group needs to be set in that
  // case.
  if (new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;  // its own process group, so a kill reaches its children too
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<std::string> argv_copy = argv_in;
  argv_copy[0] = *program;
  auto env_strings = merged_environment(extra_env);
  auto argv = c_strings(argv_copy);
  auto envp = c_strings(env_strings);
  // The program keeps the name it was called by.
  std::string shown_name = argv_in[0];
  argv[0] = shown_name.data();

  pid_t pid = -1;
  // The error comes back as the return value, not in errno. The strings behind argv and envp must
  // live until this call returns.
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(errno_text(rc));

  Spawned spawned;
  spawned.pid = pid;
  spawned.out = std::move(out_read);
  spawned.err = std::move(err_read);
  return spawned;
}

}  // namespace

// The regular-file test is needed because access with X_OK also succeeds on a directory that may
// be searched. stat follows links, so a link to a program counts.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  for (std::string_view dir : search_path_entries(path_env)) {
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// "/a::/b" gives "/a", "" and "/b"; an empty list gives one empty entry.
std::vector<std::string_view> search_path_entries(std::string_view path) {
  std::vector<std::string_view> entries;
  while (true) {
    auto colon = path.find(':');
    entries.push_back(path.substr(0, colon));
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return entries;
}

namespace {

using Clock = std::chrono::steady_clock;

enum class LeaderState { Running, Exited, Gone };

// Looks without reaping: an exited but unreaped leader still holds its process id, and with it the
// group's, so the group can be signalled without reaching a stranger that got the id anew.
LeaderState leader_state(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG the call also succeeds when nothing has ended, leaving si_pid at 0, so the id has
  // to be compared. Errors other than ECHILD count as running, and the caller looks again.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
    return info.si_pid == pid ? LeaderState::Exited : LeaderState::Running;
  return errno == ECHILD ? LeaderState::Gone : LeaderState::Running;
}

// Ends a child's process group early, for a stop request or a time limit. A stop with a grace asks
// first (SIGTERM) and kills (SIGKILL) only when the grace has run out; a time limit kills at once.
class GroupEnding {
 public:
  explicit GroupEnding(pid_t pid) : pid_(pid) {}
  void terminate(std::chrono::milliseconds grace) {
    // The first request sets the deadline; a repeated one does not extend the grace.
    if (killed_ || kill_at_) return;
    if (grace.count() <= 0) return kill();
    ::kill(-pid_, SIGTERM);
    kill_at_ = Clock::now() + grace;
  }
  void kill() {
    if (killed_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    killed_ = true;
  }
  void on_tick() {
    if (kill_at_ && Clock::now() >= *kill_at_) kill();
  }
  // True from the first SIGTERM on, not just after the kill.
  bool ending() const { return killed_ || kill_at_.has_value(); }
  // The leader has ended: nothing of the group may outlive it. Only while the leader is unreaped.
  void sweep_group() { ::kill(-pid_, SIGKILL); }

 private:
  pid_t pid_;
  std::optional<Clock::time_point> kill_at_;
  bool killed_ = false;
};

// Holds a reference to the options, which must outlive the run. pid has to be declared before
// ending, whose initializer reads it.
struct ChildRun {
  const ChildOptions& options;
  pid_t pid;
  Clock::time_point started = Clock::now();
  GroupEnding ending{pid};
  ChildResult result;

  // Applies the time limit, the stop request and the end of a grace; the time until the limit, capped.
  int enforce_bounds() {
    // The cap makes an idle poll return within 100 ms, so a stop request is noticed without any
    // output arriving.
    int wait_ms = 100;
    if (options.timeout.count() > 0) {
      auto left = options.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (left.count() <= 0 && !result.timed_out) {
        result.timed_out = true;
        ending.kill();
      }
      // With 70 ms left the wait is 70; with the limit passed by 500 ms it is 1. A negative value
      // would make poll wait without end.
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, 100));
    }
    // A stop that comes after the time limit is not recorded. A limit that expires during a stop's
    // grace still kills at once, and then both flags are set.
    if (options.stop.stop_requested() && !ending.ending()) {
      result.stopped = true;
      ending.terminate(options.stop_grace);
    }
    ending.on_tick();
    return wait_ms;
  }
};

// Reads both streams until they close or, once the group is being ended, its leader is gone.
void drain_streams(ChildRun& run, int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.result.out, &run.result.err};
  const std::function<void(std::string_view)>* callbacks[2] = {&run.options.on_stdout, &run.options.on_stderr};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    int wait_ms = run.enforce_bounds();
    if (run.ending.ending() && leader_state(run.pid) != LeaderState::Running) return;
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read too, since the pipe may still hold data; the end shows as a read of 0
      // bytes.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string_view piece(buffer, static_cast<size_t>(n));
        std::size_t max = run.options.max_output_bytes;
        // With a maximum of 10 and 8 bytes stored, a piece of 5 adds 2, while the callback gets
        // all 5. Reading goes on past the maximum so that the child does not block on a full pipe.
        if (sinks[i]->size() < max) sinks[i]->append(piece.substr(0, max - sinks[i]->size()));
        if (*callbacks[i]) (*callbacks[i])(piece);
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // poll skips negative descriptors, so the other stream can be drained alone.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
}

// Waits for the leader (both pipes closed, or the group is being ended), still honouring the bounds.
void reap(ChildRun& run) {
  int status = 0;
  while (true) {
    // The sweep must come before waitpid, which frees the process id. A run that ends by itself is
    // not swept, so its background children live on.
    if (run.ending.ending() && leader_state(run.pid) == LeaderState::Exited) run.ending.sweep_group();
    // Does not block, because a child may close its streams and keep running, and the time limit
    // and stop must still reach it.
    pid_t r = ::waitpid(run.pid, &status, WNOHANG);
    if (r == run.pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      run.result.wait_error = errno_text(errno);
      return;
    }
    run.enforce_bounds();
    ::usleep(10000);
  }
  if (WIFEXITED(status)) {
    run.result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.result.signal = WTERMSIG(status);
  }
}

}  // namespace

std::expected<ChildResult, std::string> run_child(const ChildOptions& options) {
  if (options.stop.stop_requested()) {
    ChildResult never_started;
    never_started.stopped = true;
    return never_started;
  }
  auto spawned = spawn(options.argv, Streams::Piped, options.working_directory, options.environment, false);
  if (!spawned) return std::unexpected(spawned.error());
  ChildRun run{options, spawned->pid};
  drain_streams(run, spawned->out.get(), spawned->err.get());
  reap(run);
  // A member of a local is not moved implicitly, so without std::move the collected output would
  // be copied.
  return std::move(run.result);
}

namespace {

std::expected<pid_t, std::string> spawn_reaped(
    const std::vector<std::string>& argv, Streams streams, bool new_session,
    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  auto spawned = spawn(argv, streams, std::nullopt, environment, new_session);
  if (!spawned) return std::unexpected(spawned.error());
  // Reap it in the background so it never lingers as a zombie of ours.
  pid_t pid = spawned->pid;
  // Captures the id by value, since the thread outlives this call. The child may already be reaped
  // when the caller gets the id.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace

std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv) {
  return spawn_reaped(argv, Streams::Null, true);
}

// The child shares the session but has its own process group, so a terminal's interrupt for this
// process's group does not reach it.
std::expected<pid_t, std::string> spawn_inheriting(const std::vector<std::string>& argv) {
  return spawn_reaped(argv, Streams::Inherit, false);
}

std::expected<pid_t, std::string> spawn_detached_inheriting(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment) {
  return spawn_reaped(argv, Streams::Inherit, true, environment);
}

}  // namespace zamrel
