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

extern char** environ;

namespace zamrel {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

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

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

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
      int e = errno;
      close(out_pipe[0]);
      close(out_pipe[1]);
      return std::unexpected(errno_text(e));
    }
  }
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams != Streams::Inherit) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (streams == Streams::Piped) {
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
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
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

std::expected<ChildResult, std::string> run_child(const ChildOptions& options) {
  auto spawned = spawn(options.argv, Streams::Piped, options.working_directory, options.environment, false);
  if (!spawned) return std::unexpected(spawned.error());

  ChildResult result;
  const auto started = std::chrono::steady_clock::now();
  bool killed = false;
  auto kill_group = [&] {
    if (!killed) {
      ::kill(-spawned->pid, SIGKILL);
      ::kill(spawned->pid, SIGKILL);
      killed = true;
    }
  };

  pollfd fds[2] = {{spawned->out.get(), POLLIN, 0}, {spawned->err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const std::function<void(std::string_view)>* callbacks[2] = {&options.on_stdout, &options.on_stderr};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    int wait_ms = 100;
    if (options.timeout.count() > 0) {
      auto left = options.timeout -
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (left.count() <= 0 && !killed) {
        result.timed_out = true;
        kill_group();
      }
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, 100));
    }
    if (options.stop.stop_requested() && !killed) {
      result.stopped = true;
      kill_group();
    }
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string_view piece(buffer, static_cast<size_t>(n));
        if (sinks[i]->size() < options.max_output_bytes)
          sinks[i]->append(piece.substr(0, options.max_output_bytes - sinks[i]->size()));
        if (*callbacks[i]) (*callbacks[i])(piece);
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (true) {
    pid_t r = ::waitpid(spawned->pid, &status, killed ? 0 : WNOHANG);
    if (r == spawned->pid) break;
    if (r < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
    if (r == 0) {
      // Both pipes closed but the child lives on (it closed its streams): keep honouring the bounds.
      if (options.stop.stop_requested() && !killed) {
        result.stopped = true;
        kill_group();
      } else if (options.timeout.count() > 0 && !killed &&
                 std::chrono::steady_clock::now() - started >= options.timeout) {
        result.timed_out = true;
        kill_group();
      } else {
        ::usleep(10000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

std::expected<pid_t, std::string> spawn_reaped(
    const std::vector<std::string>& argv, Streams streams, bool new_session,
    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  auto spawned = spawn(argv, streams, std::nullopt, environment, new_session);
  if (!spawned) return std::unexpected(spawned.error());
  // Reap it in the background so it never lingers as a zombie of ours.
  pid_t pid = spawned->pid;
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

std::expected<pid_t, std::string> spawn_inheriting(const std::vector<std::string>& argv) {
  return spawn_reaped(argv, Streams::Inherit, false);
}

std::expected<pid_t, std::string> spawn_detached_inheriting(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment) {
  return spawn_reaped(argv, Streams::Inherit, true, environment);
}

}  // namespace zamrel
