// The chunk manifest's format, strict reading, geometry, durable-byte count and failed saves.
#include "downloads/chunk-manifest.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "fixtures/temp-dir.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

using zamrel::testing::read_file;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

// Checks the record of finished chunks, from the arithmetic on chunk sizes to the files left on
// disk. Most cases describe a download of 100000000 bytes in chunks of 33554432, which gives
// chunks 0, 1 and 2, the last one shorter. Manifests are saved, compared as exact text and loaded
// again with the id and sizes the caller expects; a manifest that does not fit them loads as
// nothing. Two tests make a save fail at different steps, and the last one checks that deleting a
// download clears the files beside it.
constexpr std::uint64_t C = kChunkBytes;

TEST(ChunkManifest, Geometry) {
  // The count rounds up: two full chunks cover 67108864 bytes and the remaining 32891136 need a
  // third. An exact multiple gets no empty extra chunk, and its last chunk has full length.
  EXPECT_EQ(chunk_count(100000000, C), 3u);
  EXPECT_EQ(chunk_count(3 * C, C), 3u);
  EXPECT_EQ(chunk_count(1, C), 1u);
  EXPECT_EQ(chunk_length(2, 100000000, C), 32891136u);
  EXPECT_EQ(chunk_length(2, 3 * C, C), C);
  EXPECT_EQ(chunk_length(0, 1000, C), 1000u);
  EXPECT_EQ(durable_bytes(std::vector<std::uint64_t>{0, 2}, 100000000, C), 66445568u);
  // A repeated index counts once and index 7 lies beyond the last chunk, so the sum is still
  // 33554432 + 32891136 = 66445568.
  EXPECT_EQ(durable_bytes(std::vector<std::uint64_t>{0, 0, 2, 7}, 100000000, C), 66445568u);
  EXPECT_EQ(durable_bytes(std::vector<std::uint64_t>{}, 100000000, C), 0u);
}

TEST(ChunkManifest, SavesCompactTextAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir / ".a.mov.v.zamrel-part.manifest.json";
  save_parallel_manifest(path, {1, "v\"1", 100000000, C, {0, 2}});
  // The text is compared byte for byte, which fixes the field order, the absence of blanks and the
  // escaped quote in the id.
  EXPECT_EQ(read_file(path),
            R"({"version":1,"video_id":"v\"1","total_bytes":100000000,"chunk_bytes":33554432,"completed":[0,2]})");
  EXPECT_FALSE(std::filesystem::exists(manifest_temp_path(path)));
  // The id is passed in its plain form; the escaping exists only in the file.
  auto loaded = load_parallel_manifest(path, "v\"1", 100000000, C);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->completed, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_FALSE(loaded->validator);

  // The object's validator comes last, and only when there is one.
  save_parallel_manifest(path, {1, "v", 100000000, C, {1}, "\"e\\1\""});
  EXPECT_EQ(read_file(path),
            R"({"version":1,"video_id":"v","total_bytes":100000000,"chunk_bytes":33554432,"completed":[1],)"
            R"("validator":"\"e\\1\""})");
  loaded = load_parallel_manifest(path, "v", 100000000, C);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->validator, "\"e\\1\"");
}

TEST(ChunkManifest, FailedSaveSaysWhyAndKeepsThePreviousManifest) {
  TempDir dir;
  auto path = dir / "m.json";
  ASSERT_TRUE(save_parallel_manifest(path, {1, "v", 100000000, C, {0}}));
  // A file-size limit below the manifest's length makes the write fail for real, after a short
  // first write; the signal the limit raises is ignored so the call answers EFBIG instead.
  rlimit previous{};
  // The old limit is read first so that it can be put back. Only the soft limit is lowered below,
  // because a process without privileges cannot raise its hard limit again.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 16;
  // By default SIGXFSZ ends the process, so it has to be ignored before the limit takes effect.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, so this save is the only work done under it. Limit and
  // handler are restored before the first assertion, since a failing ASSERT returns at once and
  // would leave them set for later tests.
  auto saved = save_parallel_manifest(path, {1, "v", 100000000, C, {0, 1, 2}});
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write chunk manifest: File too large (os error 27) (EIO: file too large)");
  EXPECT_FALSE(std::filesystem::exists(manifest_temp_path(path)));
  auto loaded = load_parallel_manifest(path, "v", 100000000, C);
  ASSERT_TRUE(loaded);
  // Chunk 0 comes from the first save. The failed one, with chunks 0, 1 and 2, has not touched the
  // file at the final path.
  EXPECT_EQ(loaded->completed, (std::vector<std::uint64_t>{0}));
}

TEST(ChunkManifest, LoadsOnlyMatchingWellFormedManifests) {
  TempDir dir;
  auto path = dir / "m.json";
  struct Case {
    std::string text;
    bool loads;
    std::vector<std::uint64_t> completed = {};
    std::optional<std::string> validator = std::nullopt;
  };
  // Fields shared by most cases; the two with a wrong total or chunk size spell them out.
  const std::string tail = R"("total_bytes":100000000,"chunk_bytes":33554432)";
  // Field order, an unknown field and trailing blanks do not matter, and [2,0,2,9] loads as {0,
  // 2}: sorted, without the duplicate and without the index past the end. Refused are another
  // version, id or size, a missing list, a repeated field, a second value after the object,
  // negative or fractional indexes, a wrong type and bytes that are not UTF-8.
  for (const Case& c : std::vector<Case>{
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[0,2]})", true, {0, 2}},
           {R"({"completed":[1],"extra":true,)" + tail + R"(,"video_id":"v","version":1})", true, {1}},
           {R"({"version":1,"video_id":"v",)" + tail +
                R"(,"completed":[]} )"
                "\n",
            true,
            {}},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[2,0,2,9]})", true, {0, 2}},
           {R"({"version":2,"video_id":"v",)" + tail + R"(,"completed":[0]})", false},
           {R"({"version":1,"video_id":"w",)" + tail + R"(,"completed":[0]})", false},
           {R"({"version":1,"video_id":"v","total_bytes":5,"chunk_bytes":33554432,"completed":[0]})", false},
           {R"({"version":1,"video_id":"v","total_bytes":100000000,"chunk_bytes":1024,"completed":[0]})", false},
           {R"({"version":1,"video_id":"v",)" + tail + "}", false},
           {R"({"version":1,"version":1,"video_id":"v",)" + tail + R"(,"completed":[0]})", false},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[0]} {})", false},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[-1]})", false},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[1.5]})", false},
           {R"({"version":"1","video_id":"v",)" + tail + R"(,"completed":[0]})", false},
           {"{\"version\":1,\"video_id\":\"v\xff\"," + tail + ",\"completed\":[0]}", false},
           {"not json", false},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[0],"validator":"\"e1\""})",
            true,
            {0},
            "\"e1\""},
           {R"({"validator":"Tue, 01 Apr 2025 10:00:00 GMT","version":1,"video_id":"v",)" + tail +
                R"(,"completed":[]})",
            true,
            {},
            "Tue, 01 Apr 2025 10:00:00 GMT"},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[0],"validator":7})", false},
           {R"({"version":1,"video_id":"v",)" + tail + R"(,"completed":[0],"validator":"a","validator":"b"})", false},
       }) {
    write_file(path, c.text);
    auto loaded = load_parallel_manifest(path, "v", 100000000, C);
    // A mismatch ends the whole test, so the cases after it are not run; the text printed tells
    // which one failed.
    ASSERT_EQ(loaded.has_value(), c.loads) << c.text;
    if (loaded) {
      EXPECT_EQ(loaded->completed, c.completed) << c.text;
      EXPECT_EQ(loaded->validator, c.validator) << c.text;
    }
  }
  // A file that does not exist gives the same empty result as a refused one.
  EXPECT_FALSE(load_parallel_manifest(dir / "absent.json", "v", 100000000, C));
}

TEST(ChunkManifest, AFailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir / "m.json";
  // A file cannot be renamed onto a directory, so the temporary file is written in full and only
  // the last step fails.
  std::filesystem::create_directories(path / "occupied");  // a directory that rename cannot replace
  auto saved = save_parallel_manifest(path, {1, "v", 100000000, C, {0}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to replace chunk manifest: ")) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(manifest_temp_path(path)));
}

TEST(ChunkManifest, DeletingADownloadTakesEveryFileBesideItsPartial) {
  TempDir dir;
  AppState state;
  // The video itself is never created, so the command has to work from the target's name alone.
  const auto target = dir / "a.mov";
  // The names build on each other: target and id give the partial file, which in turn gives the
  // manifest and the validator file, each with a temporary name. The command below must get the
  // same id, or it would look for other files.
  const auto partial = partial_download_path(target, "v1");
  const auto manifest = download_manifest_path(partial);
  // What a save that died half-way and a single-stream run leave beside the partial file.
  const std::vector<std::filesystem::path> left = {
      partial, manifest_temp_path(manifest), validator_sidecar_path(partial), validator_sidecar_temp_path(partial)};
  for (const auto& file : left) write_file(file, "x");
  auto deleted = run_command("delete_download_file", {{"path", target.native()}, {"videoId", "v1"}}, state);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, Json(true));
  for (const auto& file : left) EXPECT_FALSE(std::filesystem::exists(file)) << file;

  // A leftover temporary file alone is still removed.
  write_file(manifest_temp_path(manifest), "x");
  // The first call removed the other files, so the true result here rests on the temporary
  // manifest alone.
  deleted = run_command("delete_download_file", {{"path", target.native()}, {"videoId", "v1"}}, state);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, Json(true));
  EXPECT_FALSE(std::filesystem::exists(manifest_temp_path(manifest)));
}

}  // namespace
}  // namespace zamrel
