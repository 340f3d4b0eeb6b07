// Which addresses the shell plugin's open command accepts: the default pattern, anchored at the
// start, case-sensitive, with "\w" a Unicode word character.
#include <gtest/gtest.h>

#include "shell/plugin-shell.h"

namespace zamrel {
namespace {

TEST(ShellOpenPattern, Table) {
  struct Case {
    std::string_view path;
    bool allowed;
  };
  const Case cases[] = {
      {"https://ab", true},
      {"https://zamrel.example/activate?code=ABCD-EFGH", true},
      {"http://127.0.0.1:8080/activate", true},
      {"http://localhost:5173/path", true},
      {"mailto:support@zamrel.example", true},
      {"tel:12", true},
      {"https://\u00f1u", true},       // ñ is a word character
      {"https://\u65e5\u672c", true},  // so are CJK letters
      {"https://a", false},
      {"https://\u00f1", false},
      {"tel:1", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"HTTPS://x.org", false},
      {"Https://x.org", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example", false},
      {" https://ab", false},
      {"https://-x.org", false},
      {"https://ab\xff", false},  // not UTF-8
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_shell_open_path(c.path).has_value(), c.allowed) << c.path;
}

TEST(ShellOpenPattern, RefusalNamesPositionAndPattern) {
  auto refused = check_shell_open_path("file:///etc/passwd");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Scoped command argument at position 0 was found, but failed regex validation "
            R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
}

}  // namespace
}  // namespace zamrel
