// What the tests of the desktop-tool stand-ins share: a fixture whose temporary folder (and so the
// stand-ins' private folder) is its own, and the start of a test program that is also run as the tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fixtures/temp-dir.h"
#include "platform/desktop-tools.h"

namespace zamrel {

class DesktopToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    saved_tmpdir_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    auto tools = prepare_desktop_tools();
    ASSERT_TRUE(tools.has_value()) << tools.error();
    tools_ = *tools;
  }
  void TearDown() override {
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  std::optional<std::string> saved_tmpdir_;
  testing::TempDir tmp_;
  testing::TempDir work_;
  DesktopTools tools_;
};

// Started under a tool's name (as the stand-ins are run), the program is that tool and ends here.
inline void run_as_desktop_tool_if_named(int argc, char** argv) {
  if (auto code = run_as_desktop_tool(argc, argv)) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
}

}  // namespace zamrel
