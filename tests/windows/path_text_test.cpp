// Paths between the page's UTF-8 and Windows' UTF-16, including units that are not valid UTF-16.
#include "watch/path_text.hpp"

#include <gtest/gtest.h>

#include "changes/change_thread.hpp"
#include "support/utf8.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;

TEST(PathText, RoundTripsEveryPlane) {
  const std::string text = "C:\\Users\\张伟\\Grüße\\😀 ok";
  const fs::path path = path_from_text(text);
  EXPECT_EQ(path.native(), L"C:\\Users\\张伟\\Grüße\\😀 ok");
  EXPECT_EQ(path_to_text(path), text);
}

TEST(PathText, BadUnitsBecomeReplacementCharacters) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"lone high surrogate", {u'a', char16_t{0xD800}, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate", {char16_t{0xDC00}}, "\xEF\xBF\xBD"},
      {"high surrogate at the end", {u'x', char16_t{0xDBFF}}, "x\xEF\xBF\xBD"},
      {"surrogates in the wrong order", {char16_t{0xDC00}, char16_t{0xD800}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a proper pair", {char16_t{0xD83D}, char16_t{0xDE00}}, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.what;

  const std::vector<std::pair<std::string, std::u16string>> bad_utf8 = {
      {"bad\xFF", u"bad\uFFFD"},
      {"\xC3", u"\uFFFD"},                  // cut short
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE6\x96\x87", u"文"},
  };
  for (const auto& [utf8, utf16] : bad_utf8) EXPECT_EQ(utf8_to_utf16(utf8), utf16) << ::testing::PrintToString(utf8);
}

// A file name holding an unpaired surrogate still reaches the page, as valid JSON text.
TEST(PathText, ThePageGetsEveryPathAsValidText) {
  const fs::path bad(std::wstring(L"C:\\w\\bad") + wchar_t{0xD800} + L"\"q\".txt");
  const std::string json = to_json({"创建文件/文件夹", {bad}});
  EXPECT_EQ(json, "{\"change_type\":\"创建文件/文件夹\",\"paths\":[\"C:\\\\w\\\\bad\xEF\xBF\xBD\\\"q\\\".txt\"]}");
  EXPECT_TRUE(test::is_valid_utf8(json));
  // The "watch error: " line with such a path is written too, not thrown away.
  EXPECT_EQ(describe(WatchError{WatchErrorKind::Generic, "m", {bad}}),
            "Generic(m) about [\"C:\\w\\bad\xEF\xBF\xBD\"q\".txt\"]");
}

}  // namespace
}  // namespace tallowby
