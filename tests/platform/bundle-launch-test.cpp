// The bundle-opening stand-in, run as "open" (this program under that name, first on PATH as the
// hand-off script finds it): it starts the bundle's executable in a session of its own, with the
// stand-ins taken off PATH again, and refuses what is not a bundle it can start.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "fixtures/temp-dir.h"
#include "platform/bundle-launch.h"
#include "platform/desktop-tools-support.h"
#include "runtime/child-process.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class BundleLaunch : public DesktopToolsTest {
 protected:
  // `open <bundle>` as a shell runs it: by name, through PATH.
  ChildResult open(const fs::path& bundle) {
    auto ran = run_child({.argv = {"/bin/sh", "-c", "open \"$0\"", bundle.string()},
                          .environment = {{"PATH", path_with_tools(tools_.folder, "/usr/bin:/bin")}}});
    EXPECT_TRUE(ran.has_value()) << ran.error();
    return ran.value_or(ChildResult{});
  }
};

TEST_F(BundleLaunch, OpenStartsTheBundlesExecutableInItsOwnSession) {
  const fs::path report = work_ / "report";
  const fs::path bundle = work_ / "Apps" / "Zamrel.app";
  const fs::path executable = bundle / "Contents" / "MacOS" / "zamrel";
  write_file(executable, "#!/bin/sh\nset -- $(cat /proc/$$/stat)\nprintf '%s %s %s\\n' \"$PATH\" \"$1\" \"$6\" > " +
                             report.string() + ".tmp\nmv " + report.string() + ".tmp " + report.string() + "\n");
  ::chmod(executable.c_str(), 0755);
  write_file(bundle / "Contents" / "MacOS" / "notes.txt", "not a program");
  EXPECT_EQ(bundle_executable(bundle).value_or(""), executable);

  auto opened = open(bundle);
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !fs::exists(report) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(report));
  std::istringstream fields(read_file(report));
  std::string path, pid, session;
  fields >> path >> pid >> session;
  EXPECT_EQ(path, "/usr/bin:/bin");
  EXPECT_EQ(pid, session) << "not a session leader";
}

TEST_F(BundleLaunch, OpenRefusesWhatItCannotStart) {
  write_file(work_ / "Plain" / "Contents" / "MacOS" / "zamrel", "#!/bin/sh\n");
  ::chmod((work_ / "Plain" / "Contents" / "MacOS" / "zamrel").c_str(), 0755);
  write_file(work_ / "Empty.app" / "Contents" / "MacOS" / "notes.txt", "not a program");
  for (const char* name : {"Plain", "Empty.app", "Missing.app"}) {
    auto opened = open(work_ / name);
    EXPECT_EQ(opened.exit_code, 1) << name;
    EXPECT_TRUE(opened.err.starts_with("The application ")) << opened.err;
  }
}

}  // namespace
}  // namespace zamrel

int main(int argc, char** argv) {
  zamrel::run_as_desktop_tool_if_named(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
