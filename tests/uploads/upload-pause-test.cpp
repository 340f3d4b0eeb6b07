// Pausing uploads against real loopback PUTs: a pause cuts off the chunk requests in flight,
// marks the transfer so that its next chunk refuses itself, and a start lifts the mark.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"
#include "uploads/storage-stub.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixture;
using testing::pattern_bytes;
using testing::Route;
using testing::StorageStub;
using testing::TempDir;
using testing::write_file;

// Each test runs commands against one AppState, with uploads on background threads and the pause
// and start calls on the test thread. The two sides meet in upload_requests, which groups requests
// in flight by transfer id, and paused_uploads, which holds the marks. A test waits until its
// requests are under way before it pauses them, since the count that a pause answers depends on
// what is in flight at that moment.
constexpr std::uint64_t MiB = 1024 * 1024;

class UploadPause : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_route("/ok", Route{});
    Route stuck;
    stuck.stop_reading_body_after = 0;
    server_.set_route("/stuck", stuck);
    write_file(dir_ / "file.bin", pattern_bytes(16 * MiB));
  }

  // The task captures args by value because the local is gone once this returns. A future from
  // std::async blocks in its destructor, so a test that leaves early on a failed ASSERT still
  // waits for the command before the fixture is torn down.
  std::future<CommandResult> start_chunk(std::string url, std::optional<std::string> transfer_id,
                                         std::uint64_t length = MiB) {
    Json args = {{"filePath", (dir_ / "file.bin").string()}, {"offset", 0}, {"length", length}, {"uploadUrl", url}};
    if (transfer_id) args["transferId"] = *transfer_id;
    return std::async(std::launch::async, [this, args] { return run_command("upload_chunk_to_url", args, state_); });
  }
  CommandResult chunk_now(const std::string& url, const std::string& transfer_id) {
    return start_chunk(url, transfer_id, 100).get();
  }
  // An unknown id and an id with an empty list both give 0, so a test that needs the entry itself
  // gone must look at the map.
  std::size_t in_flight(const std::string& transfer_id) {
    return state_.upload_requests.with([&](auto& requests) {
      auto found = requests.find(transfer_id);
      return found == requests.end() ? std::size_t{0} : found->second.size();
    });
  }
  bool is_paused(const std::string& transfer_id) {
    return state_.paused_uploads.with([&](auto& paused) { return paused.contains(transfer_id); });
  }
  template <class Condition>
  static bool eventually(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(2ms);
    }
    // One last check, so a condition that came true during the final sleep still counts.
    return condition();
  }
  Json call(std::string_view command, const Json& args = Json::object()) {
    auto result = run_command(command, args, state_);
    EXPECT_TRUE(result) << result.error();
    // EXPECT_TRUE does not stop the test, so a failed command yields JSON null here instead of
    // reading a value that is not there.
    return result.value_or(nullptr);
  }

  // Members are destroyed in reverse order: the state first, then the server, and the directory
  // last.
  TempDir dir_;
  HttpFixture server_;
  AppState state_;
};

TEST_F(UploadPause, APauseCutsOffASlowPutAndTheStorageSeesItEnd) {
  // At 16 KiB every 10 ms, the 16 MiB body needs 1024 reads, about ten seconds, so a pause after
  // the first 64 KiB lands well inside the upload.
  StorageStub storage({.response = "HTTP/1.1 200 OK\r\nETag: \"x\"\r\nContent-Length: 0\r\n\r\n",
                       .read_slice = 16 * 1024,
                       .read_gap = 10ms});
  auto upload = start_chunk(storage.url("/b/o"), "t-slow", 16 * MiB);
  ASSERT_TRUE(storage.wait_for_body(64 * 1024, 10s));
  EXPECT_EQ(call("pause_upload", {{"transferId", "t-slow"}}), 1);
  auto result = upload.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Upload paused");
  // Bytes sent before the abort may still be buffered, and at the slow pace the storage could take
  // too long to reach the end of them.
  storage.read_at_full_speed();
  auto seen = storage.wait_for_end(10s);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->hung_up_early);
  EXPECT_LT(seen->body_bytes, 16 * MiB);
  EXPECT_EQ(in_flight("t-slow"), 0u);
  EXPECT_TRUE(state_.upload_requests.with([](auto& requests) { return requests.empty(); }));

  // The mark stays until the transfer is started again; nothing is sent meanwhile.
  EXPECT_EQ(chunk_now(server_.url("/ok"), "t-slow").error(), "Upload paused");
  EXPECT_EQ(server_.request_count("/ok"), 0);
  EXPECT_EQ(call("start_upload_transfer", {{"transferId", "t-slow"}}), true);
  EXPECT_TRUE(chunk_now(server_.url("/ok"), "t-slow"));
}

TEST_F(UploadPause, PausesAnswerHowManyRequestsTheyAborted) {
  std::vector<std::future<CommandResult>> three;
  for (int i = 0; i < 3; ++i) three.push_back(start_chunk(server_.url("/stuck"), "t-three"));
  auto other = start_chunk(server_.url("/stuck"), "t-other");
  // The threads start in their own time. Pausing with only two registered would answer 2, and the
  // third would meet the mark instead of being aborted.
  ASSERT_TRUE(eventually([&] { return in_flight("t-three") == 3 && in_flight("t-other") == 1; }));

  EXPECT_EQ(call("pause_upload", {{"transferId", "t-three"}}), 3);
  for (auto& upload : three) EXPECT_EQ(upload.get().error(), "Upload paused");
  EXPECT_EQ(in_flight("t-three"), 0u);
  EXPECT_EQ(in_flight("t-other"), 1u);
  EXPECT_FALSE(is_paused("t-other"));

  // Pausing everything marks only the transfers that had requests in flight.
  EXPECT_EQ(call("pause_all_uploads"), 1);
  EXPECT_EQ(other.get().error(), "Upload paused");
  EXPECT_TRUE(is_paused("t-other"));
  EXPECT_EQ(call("pause_all_uploads"), 0);
  // The two marks are t-three from the single pause and t-other from the first pause of
  // everything.
  EXPECT_EQ(state_.paused_uploads.with([](auto& paused) { return paused.size(); }), 2u);
}

TEST_F(UploadPause, MarksWithoutRequestsInFlight) {
  EXPECT_EQ(call("pause_upload", {{"transferId", "idle"}}), 0);
  EXPECT_TRUE(is_paused("idle"));
  EXPECT_EQ(chunk_now(server_.url("/ok"), "idle").error(), "Upload paused");
  EXPECT_EQ(server_.request_count("/ok"), 0);

  // Starting a transfer that has no mark also answers true, so the answer does not tell whether a
  // mark was lifted.
  EXPECT_EQ(call("start_upload_transfer", {{"transferId", "never-paused"}}), true);
  EXPECT_EQ(call("start_upload_transfer", {{"transferId", "idle"}}), true);
  EXPECT_TRUE(chunk_now(server_.url("/ok"), "idle"));
  EXPECT_EQ(call("pause_all_uploads"), 0);
  EXPECT_TRUE(state_.paused_uploads.with([](auto& paused) { return paused.empty(); }));
}

TEST_F(UploadPause, AChunkWithoutATransferIdCannotBeStopped) {
  // The delay holds the request open long enough for the pause to run while it is in progress.
  server_.update_route("/ok", [](Route& r) { r.head_delay = 200ms; });
  auto upload = start_chunk(server_.url("/ok"), std::nullopt);
  // Without an id in_flight has nothing to look up, so the server's connection count shows that
  // the upload has begun.
  ASSERT_TRUE(eventually([&] { return server_.connection_count() == 1; }));
  EXPECT_EQ(call("pause_all_uploads"), 0);
  EXPECT_TRUE(state_.upload_requests.with([](auto& requests) { return requests.empty(); }));
  auto result = upload.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->contains("etag"));
}

}  // namespace
}  // namespace zamrel
