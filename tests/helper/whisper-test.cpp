// Transcription: the Whisper program's arguments and private output folder, the python fallback
// (stand-in and real python3 with fake recogniser packages), the failure texts and the transcript reading.
#include "helper/whisper.h"

#include <gtest/gtest.h>

#include <functional>

#include "helper-support.h"

namespace zamrel {
namespace {

using namespace testing;
using Args = std::vector<std::string>;
using Reports = std::vector<std::pair<float, std::string>>;

// Checks speech transcription from arguments to result by making a temporary folder of small shell
// scripts the whole PATH, so no installed whisper or python3 is picked up. A test installs the
// scripts it needs, calls transcribe(), then compares the result or error, the progress reports in
// order, and the arguments the scripts recorded in the file named by LOG. The whisper program is
// tried first; python3 takes over when whisper is absent or exits cleanly without a transcript.
// Scripts and log outlive a single run, so table tests clear what the next case must not see.
const std::string kInit = "Initializing Whisper speech model...";
const std::string kCli = "Transcribing speech on local accelerator...";
const std::string kFallback = "Running transcription via local engine...";
// Reported at 100 by the python path. A successful whisper run ends its reports with kCli at 50
// instead.
const std::string kDone = "Transcription completed";

// A stand-in Whisper program: records its arguments, prints one "%" line and one other line, then
// does `tail` (write the transcript into --output_dir, exit with a code, ...).
void fake_whisper(const std::filesystem::path& bin, const std::string& tail) {
  // PATH holds nothing but the test's bin folder, so the script has to manage with shell
  // built-ins. The stem drops the last extension alone: talk.final.wav gives talk.final. The loop
  // shifts through the arguments until --output_dir is $1 and its value is $2, which leaves $dir
  // and $stem ready for the tail. The "40%" line must not turn up among the reports.
  make_script(bin / "whisper", std::string(kRecordArgs) +
                                   "name=${1##*/}; stem=${name%.*}\n"
                                   "while [ $# -gt 0 ]; do [ \"$1\" = --output_dir ] && dir=$2; shift; done\n"
                                   "echo ' 40%|####  | 4/10' >&2\necho 'loading' >&2\n" +
                                   tail);
}
// Whole numbers and a word without a score are deliberate inputs: kTranscriptJson shows them come
// back as 12.0 and 1.0, with a default score filled in.
const std::string kWritesTranscript =
    "printf '%s' '{\"language\":\"de\",\"duration\":12,\"text\":\"Hallo\",\"words\":[{\"word\":\"Hallo\",\"start\":0,"
    "\"end\":1}]}' > \"$dir/$stem.json\"\n";
// Object keys come out in alphabetical order. The long score is 0.95 held as a float and then
// widened to double, so writing 0.95 here would not match.
const std::string kTranscriptJson =
    "{\"duration\":12.0,\"language\":\"de\",\"text\":\"Hallo\",\"words\":[{\"end\":1.0,\"score\":0.949999988079071,"
    "\"start\":0.0,\"word\":\"Hallo\"}]}";

// A stand-in python3: records "-c", the audio, language and model (the script to $LOG.script), then `tail`.
void fake_python(const std::filesystem::path& bin, const std::string& tail) {
  // The script text is $2 and spans many lines, so it goes to a file of its own; in the log it
  // would break the one-argument-per-line records that "---" ends.
  make_script(bin / "python3",
              "printf '%s\\n' \"$1\" \"$3\" \"$4\" \"$5\" >> \"$LOG\"; echo --- >> \"$LOG\"\n"
              "printf '%s' \"$2\" > \"$LOG.script\"\n" +
                  tail);
}

// The reports are kept beside the result, so a failed run can also be checked for how far it got.
struct Outcome {
  std::expected<TranscriptionResult, std::string> result;
  Reports reports;
};
Outcome transcribe(const std::string& audio, std::optional<std::string> language = std::nullopt,
                   std::optional<std::string> model = std::nullopt) {
  Reports reports;
  // The callback writes into the local vector, which is moved out once the call has returned. Each
  // message is copied to a string because a string_view does not keep its text alive.
  auto result = transcribe_audio(audio, language, model,
                                 [&](float p, std::string_view m) { reports.emplace_back(p, std::string(m)); });
  return {std::move(result), std::move(reports)};
}

class Transcription : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path bin = dir / "bin";
  // Two dots in the name test that just the last extension is removed. The folder is separate from
  // the log and the scripts, so a test can count what was left beside the audio.
  std::filesystem::path audio = dir / "user" / "talk.final.wav";
  // Members are initialised in declaration order, so dir and bin must stay above the two variables
  // that use them.
  ScopedEnv log{"LOG", (dir / "log").string()};
  ScopedEnv path{"PATH", bin.string()};
  void SetUp() override {
    std::filesystem::create_directories(bin);
    write_file(audio, "RIFF");
  }
};

TEST_F(Transcription, WhisperProgramArgumentsAndAPrivateOutputFolder) {
  fake_whisper(bin, kWritesTranscript);
  struct Case {
    std::optional<std::string> language, model;
    Args tail;
  };
  // "auto" must give the same arguments as no language at all, while a real code such as "de" adds
  // --language. A missing model becomes "base".
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"--word_timestamps", "True"}},
      {"auto", std::nullopt, {"--word_timestamps", "True"}},
      {"de", "small", {"--word_timestamps", "True", "--language", "de"}},
  };
  for (const Case& c : cases) {
    // With the old record gone, a count of one run below also shows that whisper was started
    // exactly once for this case.
    std::filesystem::remove(dir / "log");
    Outcome run = transcribe(audio.string(), c.language, c.model);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(transcription_json(*run.result).dump(), kTranscriptJson);
    EXPECT_EQ(run.reports, (Reports{{10.0f, kInit}, {50.0f, kCli}}));
    auto runs = recorded_runs(dir / "log");
    ASSERT_EQ(runs.size(), 1u);
    const Args& args = runs[0];
    // Seven arguments are fixed: the audio, --model and its value, --output_format and json,
    // --output_dir and its value. The third case adds four, making 11. The check has to stop the
    // test here, since the slices below rely on the size.
    ASSERT_EQ(args.size(), 7 + c.tail.size());
    Args head{audio.string(), "--model", c.model.value_or("base"), "--output_format", "json", "--output_dir"};
    EXPECT_EQ(Args(args.begin(), args.begin() + 6), head);
    // Index 6, the output folder, is left out of both slices because its name is not known in
    // advance; it is checked by its properties instead.
    EXPECT_EQ(Args(args.begin() + 7, args.end()), c.tail);
    // The transcript went to a folder of the job's own, never beside the audio, and is gone afterwards.
    std::filesystem::path out = args[6];
    EXPECT_NE(out, audio.parent_path());
    EXPECT_TRUE(out.filename().string().starts_with("zamrel-transcript-")) << out;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Nothing but the audio in the user's folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(audio.parent_path()), {}), 1);
}

TEST_F(Transcription, AnAudioPathThatLooksLikeAnOptionStaysAPath) {
  fake_whisper(bin, kWritesTranscript);
  // The file must really exist, or the call would end with the missing-audio error before whisper
  // is started.
  write_file(audio.parent_path() / "-talk.wav", "RIFF");
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(audio.parent_path());
  Outcome run = transcribe("-talk.wav");
  // Restored before the assertions, because a failing ASSERT returns at once and would leave later
  // tests in this folder.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->text, "Hallo");
  // The leading "./" keeps a command line parser from reading the name as an option.
  EXPECT_EQ(recorded_runs(dir / "log").at(0).at(0), "./-talk.wav");
}

TEST_F(Transcription, WhisperProgramFailuresAndTheFallbackToPython) {
  // A transcript planted beside the audio is never read.
  write_file(audio.parent_path() / "talk.final.json", "{\"text\":\"planted\"}");
  struct Case {
    std::string name;
    std::string whisper_tail;
    // Without a value no python3 is installed, so a fallback finds nothing to run.
    std::optional<std::string> python_tail;
    std::string error_prefix;  // empty: success with the python answer
    Reports reports;
  };
  // A non-zero exit, a signal or an unreadable transcript is final: the reports stop at 50 and
  // python is not tried. A clean exit without a transcript does fall back, and progress then goes
  // from 50 down to 30. In the stray bytes case, octal 377 is the byte 0xFF, which cannot occur in
  // UTF-8, and it must give an ordinary parse error.
  const Case cases[] = {
      {"exit code", "exit 2\n", std::nullopt, "Whisper exited with status Some(2)", {{10, kInit}, {50, kCli}}},
      {"signal", "kill -9 $$\n", std::nullopt, "Whisper exited with status None", {{10, kInit}, {50, kCli}}},
      {"bad transcript",
       "printf '{bad' > \"$dir/$stem.json\"\n",
       std::nullopt,
       "Failed to parse transcript json: ",
       {{10, kInit}, {50, kCli}}},
      {"transcript with stray bytes",
       "printf '\\377{' > \"$dir/$stem.json\"\n",
       std::nullopt,
       "Failed to parse transcript json: ",
       {{10, kInit}, {50, kCli}}},
      {"no transcript, no python",
       "exit 0\n",
       std::nullopt,
       "Python 3 or Whisper not detected on local system",
       {{10, kInit}, {50, kCli}, {30, kFallback}}},
      {"no transcript, python answers",
       "exit 0\n",
       "printf '%s\\n' '{\"language\":\"fr\",\"duration\":1.5,\"text\":\"Bonjour\"}'\n",
       "",
       {{10, kInit}, {50, kCli}, {30, kFallback}, {100, kDone}}},
  };
  for (const Case& c : cases) {
    // Clears the whole folder so that a python3 from one case cannot answer for the next.
    std::filesystem::remove_all(bin);
    fake_whisper(bin, c.whisper_tail);
    if (c.python_tail) fake_python(bin, *c.python_tail);
    Outcome run = transcribe(audio.string());
    EXPECT_EQ(run.reports, c.reports) << c.name;
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
      EXPECT_EQ(run.result->text, "Bonjour");
      EXPECT_EQ(run.result->language, "fr");
    } else {
      ASSERT_FALSE(run.result) << c.name;
      EXPECT_TRUE(run.result.error().starts_with(c.error_prefix)) << c.name << ": " << run.result.error();
    }
  }
}

// Exits and signals are in the table above; these are failures of the system, not of the program.
TEST_F(Transcription, AFailureToStartAndAFailureToWaitHaveTheirOwnTexts) {
  struct Case {
    std::string name;
    // Called after bin has been emptied and recreated, so each case decides alone which programs
    // exist.
    std::function<void()> install;
    std::string error;
  };
  // In the first case whisper must be found yet fail to start; if it were simply absent, the run
  // would move on to python. The last case installs no whisper, so it reaches the runner.
  const Case cases[] = {
      {"Whisper program cannot be started", [&] { make_unstartable(bin / "whisper"); },
       "Failed to spawn whisper: No such file or directory"},
      {"Whisper program started, waiting fails", [&] { fake_whisper(bin, kWritesTranscript); },
       "Whisper process failed: No child processes"},
      // The runner is run and awaited as one step, as before.
      {"runner started, waiting fails", [&] { fake_python(bin, "printf '{}'\n"); },
       "Failed to execute local transcription runner: No child processes"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    c.install();
    // Declared outside the block so the outcome survives it, while the changed signal handling
    // ends before the assertions.
    std::optional<Outcome> run;
    {
      // While SIGCHLD is ignored, the system discards the status of a finished child, so waiting
      // for it fails with "No child processes" although the program did start.
      IgnoredChildSignal reaped_by_the_system;
      run = transcribe(audio.string());
    }
    ASSERT_FALSE(run->result) << c.name;
    EXPECT_EQ(run->result.error(), c.error) << c.name;
  }
}

TEST_F(Transcription, PythonRunnerArgumentsAndItsFailureTexts) {
  struct Case {
    std::string name;
    std::optional<std::string> language;
    std::string tail;
    std::string error_prefix, error_suffix;
    Args args;
  };
  // No whisper is installed here, so the reports go from 10 straight to 30. An absent language is
  // handed over as "auto", unlike for whisper, where the option is left out. Output that is not
  // JSON is quoted in the error with its newline kept.
  const Case cases[] = {
      {"defaults", std::nullopt, "printf '%s' '{\"text\":\"ok\"}'\n", "", "", {"-c", audio.string(), "auto", "base"}},
      {"language", "es", "printf '%s' '{\"text\":\"ok\"}'\n", "", "", {"-c", audio.string(), "es", "base"}},
      {"engine error",
       std::nullopt,
       "echo boom >&2; exit 1\n",
       "Local Whisper engine error: boom\n",
       "",
       {"-c", audio.string(), "auto", "base"}},
      {"not json",
       std::nullopt,
       "printf 'oops\\n'\n",
       "Failed to parse transcript output: ",
       ". Raw: oops\n",
       {"-c", audio.string(), "auto", "base"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(bin);
    // fake_python appends to the log, so an old record would show up as a second run.
    std::filesystem::remove(dir / "log");
    fake_python(bin, c.tail);
    Outcome run = transcribe(audio.string(), c.language);
    EXPECT_EQ(recorded_runs(dir / "log"), std::vector<Args>{c.args}) << c.name;
    // The script has to reach python3 as one unchanged argument, quotes and newlines included.
    EXPECT_EQ(read_file(dir / "log.script"), whisper_runner_script());
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
      EXPECT_EQ(run.result->text, "ok");
      EXPECT_EQ(run.reports, (Reports{{10, kInit}, {30, kFallback}, {100, kDone}}));
    } else {
      ASSERT_FALSE(run.result) << c.name;
      EXPECT_TRUE(run.result.error().starts_with(c.error_prefix)) << c.name << ": " << run.result.error();
      // An empty suffix matches any text, so the engine error case is checked by its prefix alone.
      EXPECT_TRUE(run.result.error().ends_with(c.error_suffix)) << c.name << ": " << run.result.error();
      EXPECT_EQ(run.reports, (Reports{{10, kInit}, {30, kFallback}}));
    }
  }
}

TEST_F(Transcription, MissingAudioFailsAtOnceWithoutReports) {
  // Whisper is installed on purpose: the absent log at the end then proves that the audio check
  // comes before any program is started.
  fake_whisper(bin, kWritesTranscript);
  Outcome run = transcribe((dir / "none.wav").string());
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "Audio file does not exist: \"" + (dir / "none.wav").string() + "\"");
  EXPECT_TRUE(run.reports.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

// The real runner script in a real python3, with fake recogniser packages on PYTHONPATH.
TEST_F(Transcription, RunnerScriptUsesFasterWhisperThenWhisper) {
  // The real interpreter needs a link in bin, since PATH leads nowhere else.
  link_program(bin, "python3", system_python3());
  auto modules = dir / "modules";
  // The values are chosen to show rounding to three places and trimming: 0.12345 becomes 0.123,
  // 1.0004 becomes 1.0, 0.98765 becomes 0.988 and " there. " becomes "there.". The second segment
  // has text but no words, so it lengthens the text without adding to the word list.
  write_file(modules / "faster_whisper" / "__init__.py", R"PY(import json, os
class _Word:
    def __init__(self, word, start, end, probability):
        self.word, self.start, self.end, self.probability = word, start, end, probability
class _Segment:
    def __init__(self, text, words):
        self.text, self.words = text, words
class _Info:
    language, duration = "en", 2.34567
class WhisperModel:
    def __init__(self, name, device=None, compute_type=None):
        self.seen = {"model": name, "device": device, "compute_type": compute_type}
    def transcribe(self, audio, word_timestamps=False, language=None):
        self.seen.update(audio=audio, word_timestamps=word_timestamps, language=language)
        with open(os.environ["FAKE_LOG"], "w") as f:
            json.dump(self.seen, f, sort_keys=True)
        words = [_Word(" Hello", 0.12345, 0.5, 0.98765), _Word(" there. ", 0.5, 1.0004, 0.5)]
        return iter([_Segment(" Hello there. ", words), _Segment("General Kenobi ", [])]), _Info()
)PY");
  // Fields are missing on purpose. There is no duration, so the segment's end of 1.23456 gives
  // 1.235. The first word lacks an end and a probability, which become 0.0 and 0.95; the second
  // lacks a start, which becomes 0.0.
  write_file(modules / "whisper" / "__init__.py", R"PY(import json, os
class _Model:
    def __init__(self, name):
        self.name = name
    def transcribe(self, audio, word_timestamps=False, language=None):
        with open(os.environ["FAKE_LOG"], "w") as f:
            json.dump({"audio": audio, "language": language, "model": self.name, "word_timestamps": word_timestamps}, f, sort_keys=True)
        return {"text": " Hi all ", "segments": [{"end": 1.23456, "words": [{"word": " Hi", "start": 0.1}, {"word": " all", "end": 0.9, "probability": 0.8}]}]}
def load_model(name):
    return _Model(name)
)PY");
  // Each fake writes the arguments it received to this file, opened with "w", so a later run
  // replaces the earlier record.
  ScopedEnv fake_log("FAKE_LOG", (dir / "fake.json").string());
  // Scores pass through a float, so 0.988 prints with extra digits as a double. The helper makes
  // the same digits; 0.5 is exact in binary and can be written out.
  auto score = [](float f) { return nlohmann::json(static_cast<double>(f)).dump(); };
  // The language is null because the runner turns "auto" into no language for the package.
  const std::string seen_by_faster = "{\"audio\": \"" + audio.string() +
                                     "\", \"compute_type\": \"int8\", \"device\": \"auto\", \"language\": null, "
                                     "\"model\": \"base\", \"word_timestamps\": true}";
  const std::string faster_result =
      "{\"duration\":2.346,\"language\":\"en\",\"text\":\"Hello there. General Kenobi\",\"words\":[{\"end\":0.5,"
      "\"score\":" +
      score(0.988f) +
      ",\"start\":0.123,\"word\":\"Hello\"},{\"end\":1.0,\"score\":0.5,\"start\":0.5,"
      "\"word\":\"there.\"}]}";
  {
    ScopedEnv pythonpath("PYTHONPATH", modules.string());
    Outcome run = transcribe(audio.string());
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(read_file(dir / "fake.json"), seen_by_faster);
    EXPECT_EQ(transcription_json(*run.result).dump(), faster_result);
  }
  {
    // Only the second package: the runner falls back to it.
    std::filesystem::remove_all(modules / "faster_whisper");
    ScopedEnv pythonpath("PYTHONPATH", modules.string());
    Outcome run = transcribe(audio.string(), "de", "tiny");
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(read_file(dir / "fake.json"),
              "{\"audio\": \"" + audio.string() +
                  "\", \"language\": \"de\", \"model\": \"tiny\", \"word_timestamps\": true}");
    EXPECT_EQ(transcription_json(*run.result).dump(),
              "{\"duration\":1.235,\"language\":\"en\",\"text\":\"Hi all\",\"words\":[{\"end\":0.0,\"score\":" +
                  score(0.95f) + ",\"start\":0.1,\"word\":\"Hi\"},{\"end\":0.9,\"score\":" + score(0.8f) +
                  ",\"start\":0.0,\"word\":\"all\"}]}");
  }
  {
    // The modules folder stays on PYTHONPATH but is now empty. The expected error also needs a
    // system python3 that has neither package installed.
    std::filesystem::remove_all(modules / "whisper");
    ScopedEnv pythonpath("PYTHONPATH", modules.string());
    Outcome run = transcribe(audio.string());
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.result.error().starts_with("Local Whisper engine error: Traceback")) << run.result.error();
    EXPECT_NE(run.result.error().find("No module named 'whisper'"), std::string::npos) << run.result.error();
  }
}

TEST(WhisperJson, MembersAndTheirDefaults) {
  struct Case {
    std::string input;
    std::string output;
  };
  // A member of the wrong type counts as missing: the string "9" is not converted to a duration.
  // Entries of the word list are not dropped, so {} and 7 each become a word with default values
  // and three entries stay three.
  const Case cases[] = {
      {"{}", "{\"duration\":0.0,\"language\":\"en\",\"text\":\"\",\"words\":[]}"},
      {"[1,2]", "{\"duration\":0.0,\"language\":\"en\",\"text\":\"\",\"words\":[]}"},
      {"{\"language\":5,\"duration\":\"9\",\"text\":null,\"words\":{}}",
       "{\"duration\":0.0,\"language\":\"en\",\"text\":\"\",\"words\":[]}"},
      {"{\"language\":\"it\",\"duration\":12,\"text\":\"Ciao\",\"words\":[{\"word\":\"Ciao\",\"start\":1,\"end\":2.5,"
       "\"score\":0.5,\"roman\":\"x\"},{},7]}",
       "{\"duration\":12.0,\"language\":\"it\",\"text\":\"Ciao\",\"words\":[{\"end\":2.5,\"score\":0.5,\"start\":1.0,"
       "\"word\":\"Ciao\"},{\"end\":0.0,\"score\":0.949999988079071,\"start\":0.0,\"word\":\"\"},{\"end\":0.0,"
       "\"score\":0.949999988079071,\"start\":0.0,\"word\":\"\"}]}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transcription_json(parse_whisper_json(nlohmann::json::parse(c.input))).dump(), c.output) << c.input;
}

TEST_F(Transcription, TranscriptionJobEndsWithTheResultAndItsFinalMessage) {
  fake_whisper(bin, kWritesTranscript);
  auto table = JobTable::create();
  auto created = table->create_job("transcribe", transcribe_job(audio.string(), std::nullopt, std::nullopt));
  ASSERT_TRUE(created);
  const std::string& id = created->id;
  // The job has to reach its end before the table is read, or the text could still show an earlier
  // status.
  wait_for_end(*table, id);
  // On this path the transcription itself last reports 50, so the 100.0 and the closing message
  // belong to the job's completion. That message, "Transcription complete", is a different text
  // from kDone.
  EXPECT_EQ(*table->read(id), "{\"id\":\"" + id +
                                  "\",\"job_type\":\"transcribe\",\"status\":\"completed\",\"progress\":100.0,"
                                  "\"message\":\"Transcription complete\",\"result\":" +
                                  kTranscriptJson + ",\"error\":null}");
}

}  // namespace
}  // namespace zamrel
