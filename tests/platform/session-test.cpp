// The desktop-session launcher of the tests (tests/platform/session.sh): a service that its private
// bus started and that outlives the bus still ends with the session, so nothing is left to hold
// the test runner's output.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "fixtures/temp-dir.h"
#include "runtime/child-process.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Neither ended nor left as a zombie that nobody reaps.
bool running(pid_t pid) {
  const std::string stat = testing::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return false;
  const char state = stat[end_of_name + 2];
  return state != 'Z' && state != 'X';
}

TEST(Session, ServicesTheBusStartedEndWithTheSession) {
  const std::string launcher = std::string(std::getenv("ZAMREL_SOURCE_DIR")) + "/tests/platform/session.sh";
  for (const char* flags : {"", "--display"}) {
    testing::TempDir dir;
    const fs::path pid_file = dir / "service.pid";
    // A service that never answers on the bus, as one started while the bus goes away.
    testing::write_file(dir / "service.sh", "echo $$ >" + pid_file.string() + ".tmp && mv " + pid_file.string() +
                                                ".tmp " + pid_file.string() +
                                                "\nexec sleep 600 </dev/null >/dev/null 2>&1\n");
    testing::write_file(
        dir / "data/dbus-1/services/com.zamrel.test.Lingering.service",
        "[D-BUS Service]\nName=com.zamrel.test.Lingering\nExec=/bin/sh " + (dir / "service.sh").string() + "\n");
    const std::string program =
        "dbus-send --session --dest=com.zamrel.test.Lingering / com.zamrel.test.Lingering.Ping && "
        "while [ ! -s " +
        pid_file.string() + " ]; do sleep 0.05; done";
    std::vector<std::string> argv = {"/bin/sh", launcher};
    if (*flags) argv.emplace_back(flags);
    argv.insert(argv.end(), {"sh", "-c", program});
    auto result =
        run_child({.argv = argv, .environment = {{"XDG_DATA_HOME", (dir / "data").string()}}, .timeout = 120s});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->succeeded()) << flags << ": " << result->err;
    ASSERT_TRUE(fs::exists(pid_file)) << flags << ": " << result->err;
    const pid_t service = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
    EXPECT_FALSE(running(service)) << flags << ": the bus's service outlived the session";
    if (running(service)) ::kill(service, SIGKILL);
  }
}

}  // namespace
}  // namespace zamrel
