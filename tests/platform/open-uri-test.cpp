// Opening an address with the desktop's default handler: the handler registered for the scheme
// runs with the address as its one argument; with none registered, xdg-open gets it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixtures/temp-dir.h"
#include "platform/open-uri.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a handler script to leave its arguments in `file`.
std::string wait_for(const std::filesystem::path& file) {
  // Polls up to 200 times at 50 ms, so about 10 seconds pass before giving up. The fallback text
  // then fails the caller's comparison with the address, which makes a missing handler readable in
  // the test output.
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(file)) {
      std::this_thread::sleep_for(50ms);
      return testing::read_file(file);
    }
    std::this_thread::sleep_for(50ms);
  }
  return "(handler never ran)";
}

void write_script(const std::filesystem::path& path, const std::filesystem::path& out) {
  // The script prints one argument per line, so an address split into two arguments would show up
  // as two lines. It writes to a .tmp name and renames it, because wait_for reacts to the file
  // existing and must not find it half written.
  testing::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out.string() + ".tmp && mv " + out.string() +
                                ".tmp " + out.string() + "\n");
  ::chmod(path.c_str(), 0755);
}

class OpenUriTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_ / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "system-config").c_str(), 1);
    // The fixture's bin comes first so that a fake xdg-open placed there wins over an installed
    // one. The system folders stay because the scripts call mv.
    setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    std::filesystem::create_directories(dir_ / "bin");
  }
  testing::TempDir dir_;
};

TEST_F(OpenUriTest, RegisteredHandlerGetsTheAddress) {
  const auto out = dir_ / "handler-args";
  write_script(dir_ / "bin" / "fake-browser", out);
  testing::write_file(dir_ / "data" / "applications" / "fake-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" +
                          (dir_ / "bin" / "fake-browser").string() + " %u\nMimeType=x-scheme-handler/https;\n");
  testing::write_file(dir_ / "config" / "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
  // The space and the $(id) would be changed by word splitting or by a shell expanding the command
  // line. The expected output is this exact text on one line.
  const std::string address = "https://zamrel.example/activate?code=AB CD&x=$(id)";
  ASSERT_TRUE(open_uri(address).has_value());
  EXPECT_EQ(wait_for(out), address + "\n");
}

TEST_F(OpenUriTest, WithoutAHandlerXdgOpenGetsTheAddress) {
  const auto out = dir_ / "xdg-open-args";
  write_script(dir_ / "bin" / "xdg-open", out);
  const std::string address = "mailto:support@zamrel.example";
  // No desktop entry or mimeapps.list was written for this test, and SetUp points the XDG folders
  // into the temporary directory, so mailto has no handler there.
  ASSERT_TRUE(open_uri(address).has_value());
  EXPECT_EQ(wait_for(out), address + "\n");
}

}  // namespace
}  // namespace zamrel
