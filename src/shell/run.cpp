// Process start-up in its fixed order: plugins, AppState, the start-up hook and the dispatcher,
// the application context on an 8 MiB thread, the shell, the event loop and the window on its
// ready event. The command-line options come first and need no display; a start while another
// instance runs ends with 0 once the window system is up. Every start-up failure
// writes to stderr and ends with 101; the process always ends with _exit after the log is
// flushed, never by running static destructors under live tasks.
#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "config/app-config.h"
#include "config/app-context.h"
#include "helper/start-helper.h"
#include "platform/app-dirs.h"
#include "platform/app-instance.h"
#include "runtime/logging.h"
#include "runtime/process-exit.h"
#include "runtime/task.h"
#include "shell/dispatcher.h"
#include "shell/main-thread.h"
#include "shell/window.h"
#include "state/app-state.h"

namespace zamrel {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

using PluginInit = std::expected<void, std::string> (*)(const AppContext&);

struct Plugin {
  std::string_view name;
  PluginInit init;  // null: nothing to set up at start
};

std::expected<void, std::string> init_log_plugin(const AppContext& context) {
  auto directory = app_log_directory();
  if (!directory) return std::unexpected(directory.error());
  return init_logging(*directory, fmt::format("{}.log", context.product_name));
}

using SetupHook = void (*)();

// The local media helper runs as one task that nothing waits for and nothing cancels; the programs
// of its jobs are ended before the process is.
void setup_hook() {
  on_process_exit(&stop_helper_jobs);
  Task::spawn([](std::stop_token stop) { start_helper(stop); }).detach();
}

struct Startup {
  std::vector<Plugin> plugins;
  SetupHook hook = nullptr;
  WindowOptions window;
  std::optional<AppContext> context;
};

Startup& startup() {
  static auto* s = new Startup();
  return *s;
}

[[noreturn]] void end_process(int code) {
  prepare_process_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

[[noreturn]] void fail_start(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  end_process(101);
}

void* build_context_thread(void* out) {
  auto* result = static_cast<std::optional<std::expected<AppContext, std::string>>*>(out);
  result->emplace(build_app_context(generated_front_end_assets()));
  return nullptr;
}

std::expected<AppContext, std::string> build_context_on_own_thread() {
  std::optional<std::expected<AppContext, std::string>> result;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context_thread, &result);
  pthread_attr_destroy(&attributes);
  if (error != 0) fail_start(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
  pthread_join(thread, nullptr);
  return std::move(*result);
}

// Exit codes of the command line: 0 for an answered --help or --version, 2 for a misuse.
constexpr int kUsageErrorCode = 2;

// --automation is left out on purpose: it lets a WebDriver session drive the window and is there
// for the tests and the end-to-end journeys, not for users.
std::string usage_text() {
  return fmt::format(
      "Usage: zamrel [OPTION]\n"
      "{} Downloader: downloads and uploads the videos of the {} web service.\n"
      "\n"
      "Options:\n"
      "  --help       show this help and exit\n"
      "  --version    show the version and exit\n",
      kProductName, kProductName);
}

struct CommandLine {
  bool automation = false;
  std::optional<int> exit_code;  // set when the process ends here, before any start-up
};

// Arguments that are not options are ignored, as they always were.
CommandLine read_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--automation") {
      line.automation = true;
    } else if (argument == "--help") {
      std::fputs(usage_text().c_str(), stdout);
      line.exit_code = 0;
      return line;
    } else if (argument == "--version") {
      std::fputs(fmt::format("{} {}\n", kProductName, kVersion).c_str(), stdout);
      line.exit_code = 0;
      return line;
    } else if (argument.starts_with("-")) {
      std::fputs(
          fmt::format("zamrel: unknown option '{}'\nTry 'zamrel --help' for more information.\n", argument).c_str(),
          stderr);
      line.exit_code = kUsageErrorCode;
      return line;
    }
  }
  return line;
}

gboolean on_ready(gpointer) {
  auto& s = startup();
  if (auto created = create_main_window(*s.context, s.window); !created) {
    std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
    logger("app_lib")->error("Failed to setup app: {}", created.error());
    end_event_loop(101);
    return G_SOURCE_REMOVE;
  }
  s.hook();
  start_main_loop_probe_from_environment();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run(int argc, char** argv) {
  const CommandLine line = read_command_line(argc, argv);
  if (line.exit_code) end_process(*line.exit_code);
  auto& s = startup();
  s.window.automation = line.automation;

  // 1–2: the plugins, in the order they are initialised.
  s.plugins = {{"shell", nullptr}, {"dialog", nullptr},       {"fs", nullptr},
               {"os", nullptr},    {"notification", nullptr}, {"log", &init_log_plugin}};
  // 3: the one shared state, empty.
  (void)app_state();
  // 4: the start-up hook and the command handler.
  s.hook = &setup_hook;
  set_exit_request([](int code) -> std::expected<void, std::string> {
    if (!end_event_loop(code)) return std::unexpected(std::string("the event loop is not running"));
    return {};
  });

  // 5: the application context, on a thread with an 8 MiB stack.
  auto context = build_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    fail_start("error: the generated application context failed during its creation");
  }
  s.context = std::move(*context);

  // 6: the shell: window runtime, then the plugins in registration order.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    fail_start(fmt::format("error while running the application: cannot open display: {}",
                           display && *display ? display : "(none)"));
  }
  // One instance per user: a later start brings the running window to the front and ends here,
  // before it writes a log line or starts a helper.
  const InstanceRole role = claim_single_instance([] {
    if (GtkWindow* window = main_window()) gtk_window_present(window);
  });
  if (role == InstanceRole::Secondary) end_process(0);
  for (const auto& plugin : s.plugins) {
    if (!plugin.init) continue;
    if (auto done = plugin.init(*s.context); !done)
      fail_start(fmt::format("error while running the application: {}", done.error()));
  }

  // 7–8: the event loop; the window and then the hook on its ready event.
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, nullptr, nullptr);
  int code = run_event_loop();
  end_process(code);
}

}  // namespace zamrel
