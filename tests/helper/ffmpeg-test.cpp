// ffmpeg discovery, the encoder probe and the transcode arguments, against scripted stand-ins.
#include "helper/ffmpeg.h"

#include <gtest/gtest.h>

#include "helper-support.h"
#include "helper/programs.h"

namespace zamrel {
namespace {

using namespace testing;
using Args = std::vector<std::string>;

// A stand-in ffmpeg: "-encoders" prints `listing`; a transcode records its arguments to $LOG, fails
// for hardware encoders when asked to, and otherwise ends with `exit_code`.
std::filesystem::path fake_ffmpeg(const std::filesystem::path& bin, const std::string& listing, bool hardware_fails,
                                  const std::string& exit_code = "0") {
  // The probe branch exits before the recording step, so probes go to "$LOG.probes" and the
  // recorded runs hold transcodes alone. The listing is pasted between single quotes in the shell
  // text, so it must not contain a single quote itself. A transcode then prints two lines to
  // stderr, which the progress counts below depend on.
  std::string body = "if [ \"$1\" = -encoders ]; then echo probe >> \"$LOG.probes\"; printf '%s\\n' '" + listing +
                     "'; exit 0; fi\n" + kRecordArgs + "printf 'frame=1\\nframe=2\\n' >&2\n";
  // This check comes after the recording, so a hardware run that fails still shows up in the log.
  // It exits with 1 whatever `exit_code` says, which lets one script fail the hardware run one way
  // and end the software retry another way.
  if (hardware_fails)
    body +=
        "for a in \"$@\"; do case \"$a\" in h264_videotoolbox|h264_nvenc) echo 'Cannot load driver' >&2; exit 1;; "
        "esac; done\n";
  // A shell that kills itself leaves no exit code, and the expected error texts show that as
  // "None" instead of "Some(1)".
  body += exit_code == "signal" ? "kill -9 $$\n" : "exit " + exit_code + "\n";
  return make_script(bin / "ffmpeg", body);
}

// These lists are compared whole, so a changed order or an extra argument fails the test as much
// as a wrong value. The software run sets a quality with -crf, while both hardware runs set a
// bitrate with -b:v.
const Args kSoftware = {"-y",   "-i", "in.mov", "-c:v", "libx264", "-preset", "veryfast",
                        "-crf", "23", "-c:a",   "aac",  "-b:a",    "192k",    "out.mp4"};
const Args kToolbox = {"-y",  "-i",   "in.mov", "-c:v",   "h264_videotoolbox", "-b:v", "3500k", "-c:a",
                       "aac", "-b:a", "192k",   "out.mp4"};
const Args kNvenc = {"-y",   "-i",    "in.mov", "-c:v", "h264_nvenc", "-preset", "p4",
                     "-b:v", "3500k", "-c:a",   "aac",  "-b:a",       "192k",    "out.mp4"};

TEST(FFmpeg, DiscoverySkipsFoldersPlainFilesAndTheWorkingDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "ffmpeg");  // a folder of that name
  write_file(dir / "b" / "ffmpeg", "not executable");         // not executable
  make_script(dir / "c" / "ffmpeg", "exit 0\n");
  make_script(dir / "cwd" / "ffmpeg", "exit 0\n");
  auto old_cwd = std::filesystem::current_path();
  // A runnable ffmpeg now sits in the working directory, so a search that resolved "." or an empty
  // PATH against it would find that file and fail the cases below.
  std::filesystem::current_path(dir / "cwd");
  struct Case {
    std::string path;
    std::optional<std::filesystem::path> found;
  };
  const Case cases[] = {
      {(dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string(), dir / "c" / "ffmpeg"},
      {(dir / "a").string() + ":" + (dir / "b").string(), std::nullopt},
      {".:cwd:" + (dir / "a").string(), std::nullopt},  // relative entries never reach the working directory
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(find_ffmpeg(), c.found) << c.path;
  }
  {
    // An unset PATH is a separate case from the empty one above, since getenv gives null for it
    // and not an empty string.
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(find_ffmpeg(), std::nullopt);
  }
  // The working directory belongs to the whole process, so later tests would inherit the change.
  // The checks above are EXPECT, which carry on after a failure, so this line is still reached.
  std::filesystem::current_path(old_cwd);
}

TEST(FFmpeg, CapabilitiesListTheHardwareEncodersInTableOrder) {
  struct Case {
    std::string listing;
    std::vector<std::string> names;
  };
  // The second case lists qsv, amf, nvenc and expects nvenc, amf, qsv, so the order of the listing
  // has no effect. The third shows that libx264 and h264_vaapi are not reported at all.
  const Case cases[] = {
      {"V..... h264_videotoolbox\nV..... h264_nvenc", {"videotoolbox", "nvenc"}},
      {"V..... h264_qsv\nV..... h264_amf\nV..... h264_nvenc", {"nvenc", "amf", "qsv"}},
      {"V..... libx264\nV..... h264_vaapi", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fake_ffmpeg(dir / "bin", c.listing, false);
    ScopedEnv path("PATH", (dir / "bin").string());
    // Even a probe writes to "$LOG.probes"; without LOG the script would leave a file named
    // ".probes" in the working directory.
    ScopedEnv log("LOG", (dir / "log").string());
    FFmpegCapabilities caps = detect_capabilities();
    EXPECT_TRUE(caps.available);
    EXPECT_EQ(caps.ffmpeg_path, (dir / "bin" / "ffmpeg").string());
    EXPECT_EQ(caps.hw_encoders, c.names) << c.listing;
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  FFmpegCapabilities none = detect_capabilities();
  EXPECT_FALSE(none.available);
  EXPECT_FALSE(none.ffmpeg_path);
  EXPECT_TRUE(none.hw_encoders.empty());
}

TEST(FFmpeg, TranscodeArgumentsAndTheSoftwareRetryAfterAFailedHardwareEncoder) {
  struct Case {
    std::string name;
    std::string listing;
    bool hardware_fails;
    std::string exit_code;
    // Expected transcodes in the order they ran; a second entry is the software retry.
    std::vector<Args> runs;
    std::string error;  // empty: success
  };
  // With one run the error gives just its status, while after a retry it names both encoders. In
  // "retry ended by a signal" the nvenc run stops at the script's hardware check with 1, and only
  // the libx264 run gets as far as the kill, hence "Some(1)" and then "None".
  const Case cases[] = {
      {"toolbox first", "h264_videotoolbox h264_nvenc", false, "0", {kToolbox}, ""},
      {"nvenc", "h264_nvenc h264_qsv", false, "0", {kNvenc}, ""},
      {"amf and qsv change nothing", "h264_amf h264_qsv", false, "0", {kSoftware}, ""},
      {"none", "libx264", false, "0", {kSoftware}, ""},
      {"absent hardware retried in software", "h264_nvenc", true, "0", {kNvenc, kSoftware}, ""},
      {"software failure is not retried", "libx264", false, "1", {kSoftware}, "FFmpeg exited with error: Some(1)"},
      {"retry fails too",
       "h264_videotoolbox",
       true,
       "1",
       {kToolbox, kSoftware},
       "FFmpeg exited with error: h264_videotoolbox: Some(1); libx264: Some(1)"},
      {"retry ended by a signal",
       "h264_nvenc",
       true,
       "signal",
       {kNvenc, kSoftware},
       "FFmpeg exited with error: h264_nvenc: Some(1); libx264: None"},
      {"ended by a signal", "libx264", false, "signal", {kSoftware}, "FFmpeg exited with error: None"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fake_ffmpeg(dir / "bin", c.listing, c.hardware_fails, c.exit_code);
    ScopedEnv path("PATH", (dir / "bin").string());
    ScopedEnv log("LOG", (dir / "log").string());
    std::vector<float> progress;
    auto done = transcode_video("in.mov", "out.mp4", [&](float p) { progress.push_back(p); });
    EXPECT_EQ(recorded_runs(dir / "log"), c.runs) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name << ": " << done.error();
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), 100.0f);
      // One run gives 2 reports of 50.0, matching its two frame lines. A failed hardware run adds
      // 3, its two frame lines plus "Cannot load driver", so two runs give 2 + 3 * 1 = 5.
      EXPECT_EQ(std::count(progress.begin(), progress.end(), 50.0f), static_cast<long>(2 + 3 * (c.runs.size() - 1)));
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error(), c.error) << c.name;
    }
  }
}

// Exits and signals are in the table above; these are failures of the system, not of the encoder.
TEST(FFmpeg, AFailureToStartAndAFailureToWaitHaveTheirOwnTexts) {
  struct Case {
    std::string name;
    bool startable;
    bool child_signal_ignored;
    std::string error;
  };
  const Case cases[] = {
      {"cannot be started", false, false, "Failed to spawn ffmpeg: No such file or directory"},
      {"started, but waiting for it fails", true, true, "FFmpeg failed: No child processes"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.startable) {
      // The hardware encoder is listed and set to fail, so a wait error mistaken for an encoder
      // failure would start a second run and break the limit of one below.
      fake_ffmpeg(dir / "bin", "h264_nvenc", true);
    } else {
      make_unstartable(dir / "bin" / "ffmpeg");
    }
    ScopedEnv path("PATH", (dir / "bin").string());
    ScopedEnv log("LOG", (dir / "log").string());
    // While SIGCHLD is ignored the kernel reaps children itself, so waiting for one fails with
    // ECHILD, the "No child processes" in the expected text. The optional leaves the first case
    // with normal handling.
    std::optional<IgnoredChildSignal> reaped_by_the_system;
    if (c.child_signal_ignored) reaped_by_the_system.emplace();
    auto done = transcode_video("in.mov", "out.mp4", [](float) {});
    reaped_by_the_system.reset();
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    // Neither is the encoder's fault, so the software encoder is not tried after it.
    EXPECT_LE(recorded_runs(dir / "log").size(), 1u) << c.name;
  }
}

TEST(FFmpeg, AnOutputPathThatLooksLikeAnOptionStaysAPath) {
  Args args = transcode_arguments({}, "-in.mov", "-version");
  EXPECT_EQ(args[2], "-in.mov");  // the value of -i is never read as an option
  // The output path has no option in front of it, so a leading dash would make ffmpeg read it as
  // an option; the "./" prevents that and still names the same file.
  EXPECT_EQ(args.back(), "./-version");
}

TEST(FFmpeg, LongBinaryErrorOutputIsReadToItsEnd) {
  TempDir dir;
  // Three million bytes are far more than a pipe holds, so the child could not finish if the
  // reader stopped early. Random bytes also include NULs and invalid UTF-8. PATH holds only the
  // temporary folder, so head is called by its full path.
  make_script(dir / "bin" / "ffmpeg",
              "if [ \"$1\" = -encoders ]; then exit 0; fi\n"
              "/usr/bin/head -c 3000000 /dev/urandom >&2\nexit 0\n");
  ScopedEnv path("PATH", (dir / "bin").string());
  auto done = transcode_video("in.mov", "out.mp4", [](float) {});
  EXPECT_TRUE(done) << done.error();
}

TEST(FFmpeg, TranscodeJobRecordsTheOutputPathAsSentOrItsFailure) {
  TempDir dir;
  fake_ffmpeg(dir / "bin", "libx264", false);
  ScopedEnv log("LOG", (dir / "log").string());
  auto table = JobTable::create();
  {
    // PATH has to stay in place until the job has ended, which is why the wait is inside this
    // scope. It also means the variable is not changed while the job may be reading it.
    ScopedEnv path("PATH", (dir / "bin").string());
    auto created = table->create_job("transcode", transcode_job("in.mov", "./clips/../out file.mp4"));
    ASSERT_TRUE(created);
    const std::string& id = created->id;
    wait_for_end(*table, id);
    // The path comes back with its "./clips/../" and its space untouched. The message still says
    // "hardware" although only libx264 is listed, as it is not updated when the encoder is chosen.
    EXPECT_EQ(*table->read(id), "{\"id\":\"" + id +
                                    "\",\"job_type\":\"transcode\",\"status\":\"completed\",\"progress\":100.0,"
                                    "\"message\":\"Starting hardware transcode\","
                                    "\"result\":{\"outputPath\":\"./clips/../out file.mp4\"},\"error\":null}");
  }
  ScopedEnv path("PATH", (dir / "nothing").string());
  auto created = table->create_job("transcode", transcode_job("in.mov", "out.mp4"));
  ASSERT_TRUE(created);
  const std::string& id = created->id;
  wait_for_end(*table, id);
  // A failed job keeps the progress and message it had reached, here 5.0, and has a null result
  // beside its error.
  EXPECT_EQ(*table->read(id), "{\"id\":\"" + id +
                                  "\",\"job_type\":\"transcode\",\"status\":\"failed\",\"progress\":5.0,"
                                  "\"message\":\"Starting hardware transcode\",\"result\":null,"
                                  "\"error\":\"FFmpeg not available\"}");
}

}  // namespace
}  // namespace zamrel
