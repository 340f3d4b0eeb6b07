// The release manifest's strict reading, version comparison, address derivation and the
// update answer built from them.
#include "updater/release-manifest.h"

#include <gtest/gtest.h>

namespace zamrel {
namespace {

// The answer fields are compared only when error_fragment is null. A case that expects an error
// leaves out the fields after it; they are then false or null and must not be read.
struct ManifestCase {
  const char* name;
  const char* text;
  const char* current;
  // Either an error fragment or the expected answer fields.
  const char* error_fragment;
  bool update_available;
  const char* latest;
  const char* notes;
  const char* pub_date;
  bool mandatory;
  const char* download_url;
  const char* sha256;
};

constexpr const char* kDefaultNotes = "General improvements and bug fixes.";
constexpr const char* kDefaultDownload = "https://zamrel.test/downloads/latest";

TEST(ReleaseManifest, ReadsManifestsIntoTheAnswer) {
  // The darwin-aarch64 entry is the one read; others are ignored, though they must still have a
  // url. Its version wins over the top one even when lower: 3.0.0 with an entry of 2.0.7 is no
  // update for 2.0.8. An empty version counts too and reads as 0.0.0, while null falls back to the
  // top one. A known field may not appear twice, pubDate and pub_date being the same field;
  // unknown keys may repeat.
  const ManifestCase cases[] = {
      {"full entry", R"({"version":"2.0.9","notes":"n","pubDate":"2026-01-02","mandatory":true,
         "platforms":{"darwin-aarch64":{"url":"https://cdn.test/Z.dmg","sha256":"AB","version":"2.1.0"}}})",
       "2.0.8", nullptr, true, "2.1.0", "n", "2026-01-02", true, "https://cdn.test/Z.dmg", "AB"},
      {"no platforms", R"({"version":"2.0.9"})", "2.0.8", nullptr, true, "2.0.9", kDefaultNotes, "", false,
       kDefaultDownload, ""},
      {"another platform only", R"({"version":"2.0.9","platforms":{"linux-x86_64":{"url":"u"}}})", "2.0.8", nullptr,
       true, "2.0.9", kDefaultNotes, "", false, kDefaultDownload, ""},
      {"empty platforms", R"({"version":"2.0.9","platforms":{}})", "2.0.8", nullptr, true, "2.0.9", kDefaultNotes, "",
       false, kDefaultDownload, ""},
      {"entry without version", R"({"version":"2.0.10","platforms":{"darwin-aarch64":{"url":"u"}}})", "2.0.9", nullptr,
       true, "2.0.10", kDefaultNotes, "", false, "u", ""},
      {"lower entry version wins",
       R"({"version":"3.0.0","platforms":{"darwin-aarch64":{"url":"u","version":"2.0.7"}}})", "2.0.8", nullptr, false,
       "2.0.7", kDefaultNotes, "", false, "u", ""},
      {"empty entry version counts", R"({"version":"3.0.0","platforms":{"darwin-aarch64":{"url":"u","version":""}}})",
       "2.0.8", nullptr, false, "", kDefaultNotes, "", false, "u", ""},
      {"nulls give defaults", R"({"version":"2.0.8","notes":null,"pubDate":null,"mandatory":null,"platforms":null})",
       "v2.0.8", nullptr, false, "2.0.8", kDefaultNotes, "", false, kDefaultDownload, ""},
      {"null entry fields",
       R"({"version":"1","platforms":{"darwin-aarch64":{"url":"u","sha256":null,"version":null}}})", "", nullptr, true,
       "1", kDefaultNotes, "", false, "u", ""},
      {"pub_date spelling", R"({"version":"1.0.0","pub_date":"d"})", "1.0.0", nullptr, false, "1.0.0", kDefaultNotes,
       "d", false, kDefaultDownload, ""},
      {"unknown keys ignored", R"({"version":"1.0.0","extra":1,"extra":[2],"platforms":{"x":{"url":"u","y":1,"y":2}}})",
       "1.0.0", nullptr, false, "1.0.0", kDefaultNotes, "", false, kDefaultDownload, ""},
      {"duplicate pubDate", R"({"version":"1","pubDate":"a","pub_date":"b"})", "", "duplicate field `pubDate`"},
      {"duplicate version", R"({"version":"1","version":"2"})", "", "duplicate field `version`"},
      {"duplicate entry url", R"({"version":"1","platforms":{"darwin-aarch64":{"url":"a","url":"b"}}})", "",
       "duplicate field `url`"},
      {"entry without url", R"({"version":"1","platforms":{"darwin-aarch64":{"sha256":"x"}}})", "",
       "missing field `url`"},
      {"other entry without url", R"({"version":"1","platforms":{"win":{}}})", "", "missing field `url`"},
      {"no version", R"({"notes":"x"})", "", "missing field `version`"},
      {"null version", R"({"version":null})", "", "invalid type: null, expected a string"},
      {"number version", R"({"version":5})", "", "invalid type: integer `5`, expected a string"},
      {"text mandatory", R"({"version":"1","mandatory":"yes"})", "", "expected a boolean"},
      {"platforms list", R"({"version":"1","platforms":[]})", "", "expected a map"},
      {"not an object", R"(["1"])", "", "expected struct RemoteReleaseManifest"},
      {"html page", "<html>500</html>", "", "parse error"},
      {"empty body", "", "", "parse error"},
  };
  const auto addresses = derive_manifest_addresses("https://api.zamrel.test");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_release_manifest(c.text);
    if (c.error_fragment) {
      ASSERT_FALSE(manifest.has_value());
      // A fragment is looked for, so the cases don't depend on the rest of the message.
      EXPECT_NE(manifest.error().find(c.error_fragment), std::string::npos) << manifest.error();
      continue;
    }
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    auto info = build_update_info(*manifest, c.current, addresses);
    EXPECT_EQ(info.update_available, c.update_available);
    // The version comes back as it was given, so "v2.0.8" keeps its v although the comparison
    // reads past it.
    EXPECT_EQ(info.current_version, c.current);
    EXPECT_EQ(info.latest_version, c.latest);
    EXPECT_EQ(info.notes, c.notes);
    EXPECT_EQ(info.pub_date, c.pub_date);
    EXPECT_EQ(info.mandatory, c.mandatory);
    EXPECT_EQ(info.download_url, c.download_url);
    EXPECT_EQ(info.sha256, c.sha256);
  }
}

TEST(ReleaseManifest, AnswerKeepsItsDeclaredKeyOrderAndTheVersionAsGiven) {
  auto manifest = parse_release_manifest(R"({"version":"2.0.9"})");
  ASSERT_TRUE(manifest.has_value());
  // Blanks around the version are skipped for the comparison, 2.0.9 against 2.0.8, but kept in the
  // answer. The base ends in a slash to show that the download address gets a single one.
  auto info = build_update_info(*manifest, " 2.0.8 ", derive_manifest_addresses("http://127.0.0.1:9/"));
  EXPECT_EQ(to_json(info).dump(), R"({"updateAvailable":true,"currentVersion":" 2.0.8 ","latestVersion":"2.0.9",)"
                                  R"("notes":"General improvements and bug fixes.","pubDate":"","mandatory":false,)"
                                  R"("downloadUrl":"http://127.0.0.1:9/downloads/latest","sha256":""})");
}

TEST(ReleaseManifest, ParseSemver) {
  // The largest 64 bit value has 20 digits, so 21 nines overflow.
  const std::string twenty_one_digits(21, '9');
  // The first three dotted parts are read one by one, and a part that can't be read or overflows
  // counts as 0 without spoiling the rest: "3.1.x" is 3.1.0 and "-1.2.3" is 0.2.3. Surrounding
  // blanks, Unicode ones included, and leading lowercase v's are skipped; a capital V isn't, so
  // "V2" reads as 0. In the third part "3-beta" gives 3, but "3+build" gives 0. Missing parts are
  // 0 and a fourth is ignored.
  const struct {
    std::string text;
    VersionTriple expected;
  } cases[] = {
      {"2.0.10", {2, 0, 10}},
      {"v2.0.8", {2, 0, 8}},
      {"vv2.0", {2, 0, 0}},
      {"V2.0.1", {0, 0, 1}},
      {"  v3.1 \t\n", {3, 1, 0}},
      {"\xE2\x80\x83"
       "3.1.2\xC2\xA0",
       {3, 1, 2}},  // em space and no-break space
      {"3.1.x", {3, 1, 0}},
      {"1.2.3-beta.1", {1, 2, 3}},
      {"1.2.3+build", {1, 2, 0}},
      {"+1.+2.+3", {1, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"", {0, 0, 0}},
      {"1..3", {1, 0, 3}},
      {"-1.2.3", {0, 2, 3}},
      {twenty_one_digits + ".1.1", {0, 1, 1}},
      {"18446744073709551615.0.18446744073709551616", {18446744073709551615ull, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto triple = parse_semver(c.text);
    EXPECT_EQ(triple.major, c.expected.major);
    EXPECT_EQ(triple.minor, c.expected.minor);
    EXPECT_EQ(triple.patch, c.expected.patch);
  }
  // Parts compare as numbers; as text "2.0.10" would sort before "2.0.9" and the update would be
  // missed.
  EXPECT_GT(parse_semver("2.0.10"), parse_semver("2.0.9"));
  EXPECT_EQ(parse_semver("2.0.8"), parse_semver("v2.0.8"));
}

TEST(ReleaseManifest, DerivesAddressesFromTheApiBase) {
  // Trailing slashes are dropped from the base, two as well as one. The primary address keeps the
  // host as given; the other two lose "api.", but just where it follows the first "://": "myapi."
  // stays, and so does the second "://api." in the last case. A path such as /v1 is kept in all
  // three.
  const struct {
    const char* api_url;
    const char* primary;
    const char* fallback;
    const char* default_download;
  } cases[] = {
      {"https://api.zamrel.io", "https://api.zamrel.io/api/desktop/latest-version",
       "https://zamrel.io/downloads/latest.json", "https://zamrel.io/downloads/latest"},
      {"https://api.zamrel.io//", "https://api.zamrel.io/api/desktop/latest-version",
       "https://zamrel.io/downloads/latest.json", "https://zamrel.io/downloads/latest"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/desktop/latest-version",
       "http://127.0.0.1:8080/downloads/latest.json", "http://127.0.0.1:8080/downloads/latest"},
      {"https://myapi.zamrel.io/v1", "https://myapi.zamrel.io/v1/api/desktop/latest-version",
       "https://myapi.zamrel.io/v1/downloads/latest.json", "https://myapi.zamrel.io/v1/downloads/latest"},
      {"https://api.a.test/x://api.b", "https://api.a.test/x://api.b/api/desktop/latest-version",
       "https://a.test/x://api.b/downloads/latest.json", "https://a.test/x://api.b/downloads/latest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_url);
    auto a = derive_manifest_addresses(c.api_url);
    EXPECT_EQ(a.primary, c.primary);
    EXPECT_EQ(a.fallback, c.fallback);
    EXPECT_EQ(a.default_download, c.default_download);
  }
}

}  // namespace
}  // namespace zamrel
