// Start-up of the local media helper: token, server, port, accept loop, then the lockfile. Nothing
// here reaches the window: every failure ends in one log line and the application runs on.
#include "helper/start-helper.h"

#include <chrono>
#include <mutex>

#include "config/app-config.h"
#include "helper/lockfile.h"
#include "runtime/logging.h"

namespace zamrel {

std::shared_ptr<HelperServer> start_helper_server(std::stop_token stop, ServerOptions options) {
  auto log = logger("app_lib::helper");
  auto token = generate_token();
  if (!token) {
    log->error("[Helper] Failed to start helper server: {}", token.error());
    return nullptr;
  }
  auto server = HelperServer::create(*token, options);
  // The accept loop is already serving when the lockfile appears.
  auto port = server->start(stop);
  if (!port) {
    log->error("[Helper] Failed to start helper server: {}", port.error());
    return nullptr;
  }
  auto written = write_lockfile(*port, *token, kVersion);
  if (!written) {
    log->error("[Helper] Failed to write lockfile: {}", written.error());
  } else {
    log->info("[Helper] Helper server live on http://127.0.0.1:{} (Adobe extension ready)", *port);
  }
  return server;
}

namespace {

// Past the programs' own grace (TERM, then KILL after 2 s) with room to spare.
constexpr std::chrono::milliseconds kExitWaitLimit{5000};

struct RunningHelper {
  std::mutex mutex;
  std::shared_ptr<HelperServer> server;
};

// Never destroyed: the process ends with its tasks still running.
RunningHelper& running_helper() {
  static auto* helper = new RunningHelper();
  return *helper;
}

}  // namespace

void start_helper(std::stop_token stop) {
  auto server = start_helper_server(stop, {});
  std::lock_guard lock(running_helper().mutex);
  running_helper().server = std::move(server);
}

void stop_helper_jobs() {
  std::shared_ptr<HelperServer> server;
  {
    std::lock_guard lock(running_helper().mutex);
    server = running_helper().server;
  }
  // Bounded: an exit must not hang on work that does not honour its stop.
  if (server && !server->jobs()->shutdown(kExitWaitLimit))
    logger("app_lib::helper")->warn("[Helper] jobs still running at exit");
}

}  // namespace zamrel
