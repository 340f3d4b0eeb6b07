// Both download commands when the shared download client cannot be built: the engine task ends
// abnormally, so the command fails as a failed task, and no file is touched.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "downloads/partial-file.h"
#include "fixtures/temp-dir.h"
#include "http/shared-clients.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using zamrel::SharedClient;
using zamrel::testing::TempDir;

TEST(ClientBuildFailure, EachEngineEndsAsAFailedTask) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"download_file_resumable", "download task failed: Failed to create download HTTP client: no TLS"},
      {"download_file_parallel", "download task failed: Failed to create download HTTP client"},
  };
  // Every build fails, so the client stays unbuilt for each case.
  zamrel::set_shared_client_build_hook([](SharedClient which) -> std::optional<std::string> {
    return which == SharedClient::Download ? std::optional<std::string>("no TLS") : std::nullopt;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    AppState state;
    const std::filesystem::path target = dir / "a.mov";
    ::testing::internal::CaptureStderr();
    CommandResult result = run_command(
        c.command, {{"url", "http://127.0.0.1:9/a.mov"}, {"localPath", target.native()}, {"videoId", "v1"}}, state);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(entry_state(target).exists);
    EXPECT_FALSE(entry_state(partial_download_path(target, "v1")).exists);
  }
  zamrel::set_shared_client_build_hook(nullptr);
}

}  // namespace
}  // namespace zamrel
