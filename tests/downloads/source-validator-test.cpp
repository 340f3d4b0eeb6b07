// Which answer header identifies an object's version, and the sidecar that keeps it beside a
// single-stream partial file.
#include "downloads/source-validator.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "downloads/partial-file.h"
#include "fixtures/temp-dir.h"

namespace zamrel {
namespace {

using zamrel::testing::read_file;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;

// A quoted ETag wins over the date. A weak (`W/`) or unquoted tag is passed over for
// Last-Modified, and without a date the answer is nullopt. The lower-case rows show that header
// names match in either case.
TEST(SourceValidator, StrongTagElseLastModified) {
  const std::string date = "Tue, 01 Apr 2025 10:00:00 GMT";
  struct Case {
    std::string name;
    Headers headers;
    std::optional<std::string> validator;
  };
  // The "too long" tag is kMostValidatorBytes letters plus two quotes, so it is two bytes over the
  // bound.
  for (const Case& c : std::vector<Case>{
           {"strong tag", {{"ETag", "\"abc\""}, {"Last-Modified", date}}, "\"abc\""},
           {"weak tag falls back to the date", {{"etag", "W/\"abc\""}, {"last-modified", date}}, date},
           {"weak tag alone", {{"ETag", "W/\"abc\""}}, std::nullopt},
           {"unquoted tag falls back to the date", {{"ETag", "abc"}, {"Last-Modified", date}}, date},
           {"date alone", {{"Last-Modified", date}}, date},
           {"neither", {{"Content-Length", "5"}}, std::nullopt},
           {"control characters", {{"ETag", "\"a\rb\""}}, std::nullopt},
           {"too long", {{"ETag", "\"" + std::string(kMostValidatorBytes, 'a') + "\""}}, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strong_validator(ResponseHead{206, c.headers}), c.validator);
  }
}

// Covers the sidecar's life in order: absent, saved twice, blocked, removed. Later steps rely on
// the files that earlier ones leave.
TEST(SourceValidator, SidecarIsWrittenWholeReadBackAndRemoved) {
  TempDir dir;
  const auto partial = dir / ".a.mov.v.zamrel-part";
  EXPECT_EQ(validator_sidecar_path(partial), dir / ".a.mov.v.zamrel-part.validator");
  EXPECT_FALSE(load_validator_sidecar(partial));

  ASSERT_TRUE(save_validator_sidecar(partial, "\"v1\""));
  ASSERT_TRUE(save_validator_sidecar(partial, "\"v2\""));
  // The raw bytes are compared, so a line break added by the save would show here; loading refuses
  // a sidecar that has one.
  EXPECT_EQ(read_file(validator_sidecar_path(partial)), "\"v2\"");
  EXPECT_FALSE(std::filesystem::exists(validator_sidecar_temp_path(partial)));
  EXPECT_EQ(load_validator_sidecar(partial), "\"v2\"");

  // A save that cannot finish leaves neither its temporary file nor a torn sidecar.
  const auto blocked = dir / "blocked" / ".b.zamrel-part";
  // A directory at the sidecar's own path keeps a file from being put there. Its parent is created
  // too, so the save does not fail merely for want of a folder.
  std::filesystem::create_directories(validator_sidecar_path(blocked));
  EXPECT_FALSE(save_validator_sidecar(blocked, "\"v\""));
  EXPECT_FALSE(std::filesystem::exists(validator_sidecar_temp_path(blocked)));

  // A finished save leaves no temporary file, so one is planted to show that removal clears both
  // names.
  write_file(validator_sidecar_temp_path(partial), "left over");
  remove_validator_sidecar(partial);
  EXPECT_FALSE(std::filesystem::exists(validator_sidecar_path(partial)));
  EXPECT_FALSE(std::filesystem::exists(validator_sidecar_temp_path(partial)));
}

TEST(SourceValidator, OnlyAPlainRegularFileIsRead) {
  TempDir dir;
  const auto partial = dir / ".a.mov.v.zamrel-part";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // Each row plants one kind of bad sidecar at the same path.
  for (const Case& c : std::vector<Case>{
           {"empty", [&] { write_file(validator_sidecar_path(partial), ""); }},
           {"line break", [&] { write_file(validator_sidecar_path(partial), "\"a\"\n"); }},
           {"too long",
            [&] { write_file(validator_sidecar_path(partial), std::string(kMostValidatorBytes + 1, 'a')); }},
           {"link",
            [&] {
              // The target holds a well-formed validator, so only the link itself can be the
              // reason for refusal.
              write_file(dir / "elsewhere", "\"a\"");
              std::filesystem::create_symlink(dir / "elsewhere", validator_sidecar_path(partial));
            }},
           // Opening a FIFO for reading would wait for a writer.
           {"fifo", [&] { ASSERT_EQ(::mkfifo(validator_sidecar_path(partial).c_str(), 0600), 0); }},
       }) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_FALSE(load_validator_sidecar(partial));
    // Removes the link, not its target, and frees the path: create_symlink and mkfifo fail on a
    // name that exists.
    std::filesystem::remove(validator_sidecar_path(partial));
  }
}

}  // namespace
}  // namespace zamrel
