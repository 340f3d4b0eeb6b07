// The real application binary's command line, without a display: --help and --version answer on
// standard output and end with 0, an unknown option is refused on standard error with 2, and
// none of them starts anything (no helper, no log, no process left behind).
#include "config/app-config.h"
#include "shell/app-session.h"

namespace zamrel {
namespace {

TEST(CommandLine, AnswersWithoutADisplayAndStartsNothing) {
  if (!fs::exists(app_binary())) GTEST_SKIP() << "no application binary at " << app_binary();
  const std::string usage =
      "Usage: zamrel [OPTION]\n"
      "Zamrel Downloader: downloads and uploads the videos of the Zamrel web service.\n"
      "\n"
      "Options:\n"
      "  --help       show this help and exit\n"
      "  --version    show the version and exit\n";
  auto refused = [](std::string_view option) {
    return "zamrel: unknown option '" + std::string(option) + "'\nTry 'zamrel --help' for more information.\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, "Zamrel " + std::string(kVersion) + "\n", ""},
      // The first option that decides wins; --automation on its way is accepted.
      {{"--automation", "--version", "--bogus"}, 0, "Zamrel " + std::string(kVersion) + "\n", ""},
      {{"--bogus"}, 2, "", refused("--bogus")},
      {{"-h"}, 2, "", refused("-h")},
      {{"--automation", "--help=all"}, 2, "", refused("--help=all")},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& argument : c.arguments) name += argument + ' ';
    AppHome home;
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", app_binary().string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = run_child({.argv = argv, .environment = home.environment(), .timeout = 60s});
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    EXPECT_EQ(result->exit_code, c.exit_code) << name << ": " << result->err;
    EXPECT_EQ(result->out, c.out) << name;
    EXPECT_EQ(result->err, c.err) << name;
    EXPECT_TRUE(processes_of(home.dir.path()).empty()) << name;
    EXPECT_FALSE(fs::exists(home.lockfile())) << name;
    EXPECT_FALSE(fs::exists(home.state() / "com.zamrel.downloader")) << name << ": the log was started";
  }
}

}  // namespace
}  // namespace zamrel
