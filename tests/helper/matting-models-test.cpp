// Person matting through a real python3 (with and without a fake torch), the reading of the script's
// answer, and the model list's probe of the models folder.
#include "helper/matting.h"
#include "helper/models.h"

#include <gtest/gtest.h>

#include "helper-support.h"

namespace zamrel {
namespace {

using namespace testing;

// Checks the person matting and the model list at three levels: parse_matting_answer on canned
// text, person_matte_job run through a JobTable with a real Python, and list_available_models
// against a folder on disk. Results are compared as JSON text, so key order and number format
// count. The job cases choose which programs and modules are found by setting PATH and PYTHONPATH,
// and the model test moves the models folder by setting HOME.
TEST(Matting, AnswersAndTheirReadings) {
  struct Case {
    std::string answer;
    std::string result;  // or the error text
  };
  // Keys that are missing or of the wrong type fall back to 30.0 fps, 0 frames, 1920 by 1080 and
  // the path passed in. A frame count of -5 becomes 0, and 4294967297, which is 2^32 + 1, becomes
  // 1, its low 32 bits. A string under error turns the whole answer into a failure, while the
  // number 5 there is passed over.
  const Case cases[] = {
      {"{\"frame_count\":-5}",
       "{\"fps\":30.0,\"frame_count\":0,\"height\":1080,\"matte_path\":\"out.mov\",\"width\":1920}"},
      {"  {\"status\":\"success\",\"matte_path\":\"/m.mov\",\"frame_count\":4294967297,\"width\":640,\"height\":480,"
       "\"fps\":24,\"device\":\"cpu\"}\n",
       "{\"fps\":24.0,\"frame_count\":1,\"height\":480,\"matte_path\":\"/m.mov\",\"width\":640}"},
      {"{\"matte_path\":7,\"width\":1.5,\"fps\":\"x\"}",
       "{\"fps\":30.0,\"frame_count\":0,\"height\":1080,\"matte_path\":\"out.mov\",\"width\":1920}"},
      {"{\"error\":\"No GPU\"}", "Matting error: No GPU"},
      {"{\"error\":5}", "{\"fps\":30.0,\"frame_count\":0,\"height\":1080,\"matte_path\":\"out.mov\",\"width\":1920}"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_matting_answer(c.answer, "out.mov");
    EXPECT_EQ(parsed ? matting_json(*parsed).dump() : parsed.error(), c.result) << c.answer;
  }
  auto empty = parse_matting_answer("", "out.mov");
  ASSERT_FALSE(empty);
  // The parser's own wording stands between the two fixed parts and is left open.
  EXPECT_TRUE(empty.error().starts_with("Failed to parse matting response: ")) << empty.error();
  EXPECT_TRUE(empty.error().ends_with(". Raw: ")) << empty.error();
}

TEST(Matting, JobsThroughARealPython) {
  TempDir dir;
  // bin holds nothing but this link, so a case whose PATH names another folder finds no python3.
  link_program(dir / "bin", "python3", system_python3());
  write_file(dir / "video.mov", "x");
  // This torch has only is_available, for cuda and for backends.mps, and both say False. The job
  // completes with no more than that.
  write_file(dir / "modules" / "torch" / "__init__.py",
             "class _B:\n    @staticmethod\n    def is_available():\n        return False\n"
             "class backends:\n    mps = _B\ncuda = _B\n");
  const std::string video = (dir / "video.mov").string();
  struct Case {
    std::string name;
    std::string path, pythonpath, video;
    std::string status, tail;
  };
  // The folders elsewhere and empty are never created. The case without torch also needs a system
  // Python that has no torch installed, or the import would succeed. video.mov holds a single
  // letter, so the size and frame count in the result are not read from it. The last two tails
  // start at result and leave progress and message unchecked.
  const Case cases[] = {
      {"with torch", (dir / "bin").string(), (dir / "modules").string(), video, "completed",
       "\"progress\":100.0,\"message\":\"Starting person segmentation\",\"result\":{\"fps\":30.0,\"frame_count\":100,"
       "\"height\":1080,\"matte_path\":\"/out/matte.mov\",\"width\":1920},\"error\":null}"},
      {"without torch", (dir / "bin").string(), (dir / "elsewhere").string(), video, "failed",
       "\"progress\":5.0,\"message\":\"Starting person segmentation\",\"result\":null,"
       "\"error\":\"Matting error: No module named 'torch'\"}"},
      {"no video", (dir / "bin").string(), (dir / "modules").string(), (dir / "none.mov").string(), "failed",
       "\"result\":null,\"error\":\"Input video does not exist: \\\"" + (dir / "none.mov").string() + "\\\"\"}"},
      {"no python", (dir / "empty").string(), (dir / "modules").string(), video, "failed",
       "\"result\":null,\"error\":\"Python 3 required for local person matting\"}"},
  };
  auto table = JobTable::create();
  for (const Case& c : cases) {
    // Both overrides last to the end of the loop body, past wait_for_end, so the job runs under
    // them from its creation to its end.
    ScopedEnv path("PATH", c.path);
    ScopedEnv pythonpath("PYTHONPATH", c.pythonpath);
    auto created = table->create_job("person-matte", person_matte_job(c.video, "/out/matte.mov"));
    ASSERT_TRUE(created);
    const std::string& id = created->id;
    wait_for_end(*table, id);
    std::string json = *table->read(id);
    EXPECT_NE(json.find("\"status\":\"" + c.status + "\""), std::string::npos) << c.name << ": " << json;
    EXPECT_TRUE(json.ends_with(c.tail)) << c.name << ": " << json;
  }
}

TEST(Models, ListedInTableOrderWithTheirDownloadState) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  auto listing = [] { return models_json(list_available_models()); };
  auto entry = [](const char* id, const char* name, int size, std::optional<std::string> path) {
    // Doubled braces stand for literal ones in a fmt format. One optional path decides both
    // fields: without it is_downloaded is false and local_path is null.
    return fmt::format("{{\"id\":\"{}\",\"name\":\"{}\",\"size_mb\":{},\"is_downloaded\":{},\"local_path\":{}}}", id,
                       name, size, path ? "true" : "false", path ? "\"" + *path + "\"" : "null");
  };
  // Only the whisper-base entry takes a path; the other three are expected as not downloaded in
  // each listing.
  auto all = [&](std::optional<std::string> base_path) {
    return "[" + entry("whisper-tiny.bin", "Whisper Tiny (Multi-language)", 75, std::nullopt) + "," +
           entry("whisper-base.bin", "Whisper Base (Recommended for speed)", 142, base_path) + "," +
           entry("whisper-small.bin", "Whisper Small (High accuracy)", 466, std::nullopt) + "," +
           entry("birefnet-general-epoch_244.onnx", "BiRefNet Person Matting", 180, std::nullopt) + "]";
  };
  EXPECT_EQ(listing(), all(std::nullopt));  // no models folder
  // Listing must not create the folder it looks into.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zamrel" / "models"));

  const auto base = home.path() / ".zamrel" / "models" / "whisper-base.bin";
  write_file(base, std::string(1048576, 'm'));
  EXPECT_EQ(listing(), all(std::nullopt));  // exactly 1 MiB is not a model
  // One byte above 1048576 is enough, so the bound is exclusive. The size decides, not the
  // content, which is just a run of one letter.
  write_file(base, std::string(1048577, 'm'));
  EXPECT_EQ(listing(), all(base.string()));
}

}  // namespace
}  // namespace zamrel
