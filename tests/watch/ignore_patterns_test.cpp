/*
 * Checks IgnorePatterns against a table of gitignore-style cases, each a list of pattern lines, a
 * relative path and whether it names a folder. A second table feeds malformed lines and checks
 * that parsing refuses them with an error naming the line and giving a reason. Smaller tests cover
 * the default lines and relative_below, which turns an absolute path into one relative to a
 * watched folder.
 */
#include "watch/ignore_patterns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tallowby {
namespace {

IgnorePatterns must_parse(const std::vector<std::string>& lines) {
  auto parsed = IgnorePatterns::parse(lines);
  if (auto* error = std::get_if<IgnorePatternError>(&parsed)) {
    ADD_FAILURE() << error->message();
    return {};
  }
  return std::get<IgnorePatterns>(std::move(parsed));
}

// One row of the match table: the pattern lines in order, a path relative to the watched folder,
// whether that path is a folder, and the expected verdict.
struct MatchCase {
  std::vector<std::string> patterns;
  std::string path;
  bool is_dir;
  bool ignored;
};

// gtest uses this to print a failing row readably, for example [ "build/" ] build/ -> ignored,
// with a slash after folder paths.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "[";
  for (const auto& p : c.patterns) *os << '"' << p << "\" ";
  *os << "] " << c.path << (c.is_dir ? "/" : "") << " -> " << (c.ignored ? "ignored" : "kept");
}

class IgnoreMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(IgnoreMatch, DecidesAsGitWould) {
  const MatchCase& c = GetParam();
  // The patterns are parsed afresh for each row, so no state carries between cases.
  EXPECT_EQ(must_parse(c.patterns).ignored(c.path, c.is_dir), c.ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoreMatch,
    testing::Values(
        // Unanchored names match at any depth, and all that is inside them.
        MatchCase{{"build"}, "build", true, true}, MatchCase{{"build"}, "build", false, true},
        MatchCase{{"build"}, "src/build", true, true}, MatchCase{{"build"}, "src/build/out/a.o", false, true},
        MatchCase{{"build"}, "builder", true, false}, MatchCase{{"build"}, "rebuild", false, false},
        // Folders only.
        MatchCase{{"build/"}, "build", true, true}, MatchCase{{"build/"}, "build", false, false},
        MatchCase{{"build/"}, "a/build/x.txt", false, true}, MatchCase{{"build/"}, "a/build", false, false},
        // The defaults.
        MatchCase{{".git/", "node_modules/"}, ".git/objects/ab/cdef", false, true},
        MatchCase{{".git/", "node_modules/"}, "pkg/node_modules/left-pad/index.js", false, true},
        MatchCase{{".git/", "node_modules/"}, ".gitignore", false, false},
        MatchCase{{".git/", "node_modules/"}, "src/main.cpp", false, false},
        // Anchored: a leading or middle slash.
        MatchCase{{"/out"}, "out", true, true}, MatchCase{{"/out"}, "sub/out", true, false},
        MatchCase{{"doc/tmp"}, "doc/tmp", true, true}, MatchCase{{"doc/tmp"}, "x/doc/tmp", true, false},
        MatchCase{{"doc/tmp/"}, "doc/tmp/a.txt", false, true},
        // * and ? never cross a slash.
        MatchCase{{"*.log"}, "a.log", false, true}, MatchCase{{"*.log"}, "deep/er/b.log", false, true},
        MatchCase{{"*.log"}, "a.logx", false, false}, MatchCase{{"doc/*.txt"}, "doc/a.txt", false, true},
        MatchCase{{"doc/*.txt"}, "doc/sub/a.txt", false, false}, MatchCase{{"?.c"}, "a.c", false, true},
        MatchCase{{"?.c"}, "ab.c", false, false}, MatchCase{{"a?b"}, "a/b", false, false},
        MatchCase{{"*"}, "anything", false, true},
        // **: any number of folders.
        MatchCase{{"**/cache"}, "cache", true, true}, MatchCase{{"**/cache"}, "a/b/cache", true, true},
        MatchCase{{"logs/**"}, "logs/a/b.txt", false, true}, MatchCase{{"logs/**"}, "logs", true, false},
        MatchCase{{"a/**/z"}, "a/z", false, true}, MatchCase{{"a/**/z"}, "a/b/c/z", false, true},
        MatchCase{{"a/**/z"}, "a/b/c/zz", false, false}, MatchCase{{"a**b"}, "axxb", false, true},
        MatchCase{{"a**b"}, "ax/xb", false, false},
        // Character classes.
        MatchCase{{"[abc].txt"}, "b.txt", false, true}, MatchCase{{"[abc].txt"}, "d.txt", false, false},
        MatchCase{{"[a-c]x"}, "bx", false, true}, MatchCase{{"[!a-c]x"}, "bx", false, false},
        MatchCase{{"[!a-c]x"}, "dx", false, true}, MatchCase{{"[^0-9]*"}, "1abc", false, false},
        MatchCase{{"[]]"}, "]", false, true}, MatchCase{{"x[/]y"}, "x/y", false, false},
        // Non-ASCII names: a character is a code point, not a byte.
        MatchCase{{"文档"}, "项目/文档/说明.txt", false, true}, MatchCase{{"?.md"}, "é.md", false, true},
        MatchCase{{"?.md"}, "éé.md", false, false}, MatchCase{{"[αβγ]*"}, "β测试", false, true},
        MatchCase{{"[а-я]"}, "ж", false, true}, MatchCase{{"*.图"}, "照片.图", false, true},
        MatchCase{{"?"}, std::string("\xff"), false, true},  // a stray byte is one character
        // Negation, and the folder rule: nothing comes back from inside an ignored folder.
        MatchCase{{"*.log", "!keep.log"}, "keep.log", false, false},
        MatchCase{{"*.log", "!keep.log"}, "other.log", false, true},
        MatchCase{{"out/", "!out/keep.txt"}, "out/keep.txt", false, true},
        MatchCase{{"out/*", "!out/keep.txt"}, "out/keep.txt", false, false},
        // Comments, blank lines, escapes, trailing spaces.
        MatchCase{{"# build", "", "   "}, "build", true, false}, MatchCase{{"\\#x"}, "#x", false, true},
        MatchCase{{"\\!x"}, "!x", false, true}, MatchCase{{"a\\*"}, "a*", false, true},
        MatchCase{{"a\\*"}, "ab", false, false}, MatchCase{{"tmp  "}, "tmp", false, true},
        MatchCase{{"sp\\ "}, "sp ", false, true},
        // The folder itself is never ignored.
        MatchCase{{"*"}, "", true, false}));

// reason_part is a fragment that must appear in the error's reason, so the wording may change
// around it.
struct BadCase {
  std::string pattern;
  std::string reason_part;
};

class IgnoreBad : public testing::TestWithParam<BadCase> {};

TEST_P(IgnoreBad, IsRefusedNamingThePattern) {
  const BadCase& c = GetParam();
  // The bad line sits between two valid ones, so the error must name that line, not merely the
  // first or last pattern.
  auto parsed = IgnorePatterns::parse({"node_modules/", c.pattern, "*.tmp"});
  ASSERT_TRUE(std::holds_alternative<IgnorePatternError>(parsed)) << c.pattern;
  const auto& error = std::get<IgnorePatternError>(parsed);
  EXPECT_EQ(error.pattern, c.pattern);
  // The full message quotes the pattern, e.g. "[abc" appears as "\"[abc\"" inside it.
  EXPECT_NE(error.message().find("\"" + c.pattern + "\""), std::string::npos) << error.message();
  EXPECT_NE(error.reason.find(c.reason_part), std::string::npos) << error.reason;
}

// The NUL case is built with an explicit length of 3, since a plain string literal would end at
// the NUL byte.
INSTANTIATE_TEST_SUITE_P(Table, IgnoreBad,
                         testing::Values(BadCase{"[abc", "not closed"}, BadCase{"src/[a-", "not closed"},
                                         BadCase{"[z-a]", "backwards"}, BadCase{"!", "nothing follows"},
                                         BadCase{"/", "names no"}, BadCase{"a\\", "lone"},
                                         BadCase{"a//b", "empty folder name"},
                                         BadCase{std::string("a\0b", 3), "NUL"}));

TEST(IgnorePatterns, DefaultsAreGitAndNodeModulesFolders) {
  const auto defaults = IgnorePatterns::defaults();
  // lines() returns the pattern lines as given, in order.
  EXPECT_EQ(defaults.lines(), (std::vector<std::string>{".git/", "node_modules/"}));
  EXPECT_TRUE(defaults.ignored("node_modules", true));
  // ".git/" and "node_modules/" are folder-only, so a file named node_modules is kept.
  EXPECT_FALSE(defaults.ignored("node_modules", false));
  EXPECT_FALSE(IgnorePatterns{}.ignored("anything", true));
}

// relative_below compares whole path components: "/a/bc/d" shares the text "/a/b" but is not below
// it, and the folder itself gives "" like any path outside.
TEST(IgnorePatterns, RelativeBelowKeepsToTheFolder) {
  EXPECT_EQ(relative_below("/a/b", "/a/b/c/d"), "c/d");
  EXPECT_EQ(relative_below("/a/b", "/a/bc/d"), "");
  EXPECT_EQ(relative_below("/a/b", "/a/b"), "");
  EXPECT_EQ(relative_below("/", "/x/y"), "x/y");
}

}  // namespace
}  // namespace tallowby
