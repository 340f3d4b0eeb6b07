// The job table: records and their JSON, ids, reports in order before the finish, cancel.
#include "helper/jobs.h"

#include <gtest/gtest.h>

#include <regex>

#include "helper-support.h"
#include "runtime/task.h"

namespace zamrel {
namespace {

using namespace testing;

// Runs small lambdas as jobs in a fresh JobTable and compares the records the table hands out,
// mostly as exact JSON text. The work of a job gets a reporter and a stop and returns a
// JobOutcome. It runs beside the test thread, so a test calls wait_for_end before it reads a final
// record. Where a job has to be caught in the middle, its work blocks on a Signal that the test
// sets later; the lambda holds a shared_ptr to it, so the Signal lives as long as the work needs
// it.
TEST(Jobs, NewRecordsPerTypeWithIdPrefixAndInitialMessage) {
  struct Case {
    const char* type;
    const char* prefix;
    const char* message;
  };
  for (const Case& c :
       {Case{"transcribe", "tx-", "Queued transcription"}, Case{"transcode", "tc-", "Starting hardware transcode"},
        Case{"person-matte", "pm-", "Starting person segmentation"}}) {
    auto table = JobTable::create();
    auto release = std::make_shared<Signal>();
    // The work holds on the signal so that the record can be read while the job is still in its
    // first state. The 30 seconds bound the wait should the test return before it sets the signal.
    auto created = table->create_job(c.type, [release](const JobReporter&, const JobStop&) -> JobOutcome {
      release->wait_for(std::stop_token(), std::chrono::seconds(30));
      return std::unexpected(std::string("end"));
    });
    ASSERT_TRUE(created);
    const std::string& id = created->id;
    EXPECT_TRUE(std::regex_match(id, std::regex(std::string(c.prefix) + "[0-9a-f]{16}"))) << id;
    // The whole record is compared as text, so the order of the keys counts as well. Progress
    // already stands at 5.0 although the work has reported nothing.
    EXPECT_EQ(*table->read(id), "{\"id\":\"" + id + "\",\"job_type\":\"" + c.type +
                                    "\",\"status\":\"processing\",\"progress\":5.0,\"message\":\"" + c.message +
                                    "\",\"result\":null,\"error\":null}");
    release->set();
    wait_for_end(*table, id);
  }
}

TEST(Jobs, ReportsLandInOrderAndAllBeforeTheFinish) {
  auto table = JobTable::create();
  auto created = table->create_job("transcode", [](const JobReporter& report, const JobStop&) -> JobOutcome {
    // The values are not steadily rising: i % 100 falls back to 0 at i = 100 and i = 200, so a
    // table that kept the highest value would behave differently from one that takes the reports
    // as they come.
    for (int i = 1; i <= 200; ++i) report(static_cast<float>(i % 100), "step " + std::to_string(i));
    report(50.0f, "half");
    report(100.0f, "all");
    return JobSuccess{nlohmann::json{{"outputPath", "/o.mp4"}}, std::nullopt};
  });
  ASSERT_TRUE(created);
  const std::string& id = created->id;
  JobState job = wait_for_end(*table, id);
  EXPECT_EQ(job.status, JobStatus::Completed);
  // The success brings no message of its own, so the record keeps that of the last report. Had the
  // finish overtaken the last of the 202 reports, an earlier text would stand here.
  EXPECT_EQ(*table->read(id), "{\"id\":\"" + id +
                                  "\",\"job_type\":\"transcode\",\"status\":\"completed\",\"progress\":100.0,"
                                  "\"message\":\"all\",\"result\":{\"outputPath\":\"/o.mp4\"},\"error\":null}");
}

TEST(Jobs, FinishSetsTheOutcomeAndKeepsWhatTheSpecificJobLeaves) {
  struct Case {
    JobOutcome outcome;
    const char* expected_tail;
  };
  // A failure leaves progress and message as last reported. The lone byte FF is not valid UTF-8
  // and comes out as U+FFFD, the bytes EF BF BD. 0.95f widened to a double prints as
  // 0.949999988079071, and b and a come out sorted because nlohmann::json orders object keys by
  // default.
  const Case cases[] = {
      {std::unexpected(std::string("boom")),
       "\"status\":\"failed\",\"progress\":30.0,\"message\":\"working\",\"result\":null,\"error\":\"boom\"}"},
      {std::unexpected(std::string("stray \xff byte")),
       "\"status\":\"failed\",\"progress\":30.0,\"message\":\"working\",\"result\":null,"
       "\"error\":\"stray \xef\xbf\xbd byte\"}"},
      {JobSuccess{nlohmann::json{{"b", 1}, {"a", 0.95f}}, std::string("Transcription complete")},
       "\"status\":\"completed\",\"progress\":100.0,\"message\":\"Transcription complete\","
       "\"result\":{\"a\":0.949999988079071,\"b\":1},\"error\":null}"},
  };
  for (const Case& c : cases) {
    auto table = JobTable::create();
    // c is captured by reference, which holds because cases outlives the wait for the job's end
    // below.
    auto created = table->create_job("transcribe", [&c](const JobReporter& report, const JobStop&) -> JobOutcome {
      report(30.0f, "working");
      return c.outcome;
    });
    ASSERT_TRUE(created);
    const std::string& id = created->id;
    wait_for_end(*table, id);
    std::string json = *table->read(id);
    EXPECT_TRUE(json.ends_with(c.expected_tail)) << json;
  }
}

// The work returns a success after its job was cancelled; the record of the cancel has to win.
TEST(Jobs, ACancelledJobStaysCancelledWhenItsWorkEnds) {
  auto table = JobTable::create();
  auto release = std::make_shared<Signal>();
  auto ended = std::make_shared<Signal>();
  auto created =
      table->create_job("transcode", [release, ended](const JobReporter& report, const JobStop&) -> JobOutcome {
        report(40.0f, "running");
        release->wait_for(std::stop_token(), std::chrono::seconds(30));
        ended->set();
        return JobSuccess{nlohmann::json{{"outputPath", "x"}}, std::nullopt};
      });
  ASSERT_TRUE(created);
  const std::string& id = created->id;
  while (table->snapshot(id)->progress != 40.0f) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above has seen the report of 40.0 land, so the cancelled record has a known progress
  // to keep.
  ASSERT_TRUE(table->cancel(id));
  const std::string cancelled = "{\"id\":\"" + id +
                                "\",\"job_type\":\"transcode\",\"status\":\"cancelled\",\"progress\":40.0,"
                                "\"message\":\"Job cancelled by user\",\"result\":null,\"error\":null}";
  EXPECT_EQ(*table->read(id), cancelled);
  release->set();
  ended->wait_for(std::stop_token(), std::chrono::seconds(30));
  // ended is set just before the work returns, so the success reaches the table slightly later.
  // The pause gives it time to arrive before the record is compared again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(*table->read(id), cancelled);
}

// At the process's exit the wait is bounded: work that does not honour its stop does not hold the
// exit up for longer than the limit, while work that does ends within it.
TEST(Jobs, ShutdownWaitsAtMostItsLimit) {
  for (bool honours_stop : {true, false}) {
    auto table = JobTable::create();
    auto release = std::make_shared<Signal>();
    auto created =
        table->create_job("transcode", [release, honours_stop](const JobReporter&, const JobStop& stop) -> JobOutcome {
          // With the job's own token the wait ends once a stop is requested. A default
          // std::stop_token can never be stopped, so that wait lasts until release is set or 30
          // seconds pass.
          release->wait_for(honours_stop ? stop.token : std::stop_token(), std::chrono::seconds(30));
          return std::unexpected(std::string("end"));
        });
    ASSERT_TRUE(created);
    // shutdown returns whether the work ended within the limit: true for the job that follows its
    // stop, false for the one that sleeps through the 300 ms.
    EXPECT_EQ(table->shutdown(std::chrono::milliseconds(300)), honours_stop);
    release->set();
    EXPECT_TRUE(table->shutdown());
  }
}

TEST(Jobs, UnknownIdsAreNotFoundAndCreateNothing) {
  auto table = JobTable::create();
  // Cancelling comes first, so the read of the same id below also shows that a failed cancel made
  // no record.
  EXPECT_FALSE(table->cancel("tc-0000000000000000"));
  EXPECT_FALSE(table->read("tc-0000000000000000"));
  EXPECT_FALSE(table->read(""));
}

}  // namespace
}  // namespace zamrel
