// restart_app and the process restart beneath it.
#include "updater/relaunch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/app-instance.h"
#include "runtime/child-process.h"
#include "runtime/logging.h"
#include "runtime/process-exit.h"
#include "updater/commands.h"

namespace zamrel {

// std::_Exit runs no atexit handlers, so whatever must be finished before the process ends has to
// happen in prepare_process_exit, ahead of it.
void exit_process(int code) {
  prepare_process_exit();
  std::_Exit(code);
}

// Splits the NUL-separated text of /proc/self/cmdline. Empty arguments survive: "a\0\0b\0" gives
// "a", "", "b", and the closing NUL adds no extra entry.
std::vector<std::string> current_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    argv.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  // The link names the running binary by full path, whereas argv[0] may be a bare or relative
  // name. If the link can't be read, argv[0] stays as it was.
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !executable.empty()) {
    if (argv.empty()) argv.emplace_back();
    argv[0] = executable.string();
  }
  return argv;
}

std::string restart_process() {
  auto argv = current_command_line();
  // Empty only when both the command line and the executable link yielded nothing.
  if (argv.empty()) return "the running executable is unknown";
  // The new process starts while this one still runs: it must not find this one as the instance.
  release_single_instance();
  auto started = spawn_detached_inheriting(argv);
  if (!started) return started.error();
  exit_process(0);
}

CommandResult restart_app(CommandContext&) {
  // A return from restart_process already means failure, so no success branch follows.
  std::string failure = restart_process();
  logger("app_lib")->error("the application could not be started again: {}", failure);
  return std::unexpected(fmt::format("Failed to restart the application: {}", failure));
}

}  // namespace zamrel
