#pragma once
// Ignore patterns: gitignore-like globs over paths relative to a watched folder.
//
//   name        unanchored: matches an entry of that name at any depth
//   a/b, /a     anchored (a "/" at the start or in the middle): matched from the watched folder
//   x/          folders only
//   *  ?        any run of characters / any one character, never "/"
//   [a-z] [!x]  a character class ("^" negates too)
//   **/x  x/**  a/**/b   any number of folders
//   !pattern    takes a path back in, unless a folder above it is ignored
//   # comment, blank lines, "\" escapes the next character
//
// Characters are UTF-8 code points; a byte that is not valid UTF-8 stands for itself.
// An ignored folder ignores everything inside it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowby {

struct IgnorePatternError {
  std::string pattern;  // as given
  std::string reason;
  // "bad ignore pattern \"PATTERN\": REASON"
  std::string message() const;
};

class IgnorePatterns {
 public:
  // Nothing ignored.
  IgnorePatterns() = default;

  // Every line is checked; the first bad one is the error.
  static std::variant<IgnorePatterns, IgnorePatternError> parse(const std::vector<std::string>& lines);
  // ".git/" and "node_modules/".
  static const std::vector<std::string>& default_lines();
  static IgnorePatterns defaults();

  // `relative` is a path below the watched folder, "/"-separated, without a leading "/";
  // `is_dir` tells whether its last component is a folder. The empty path (the folder itself)
  // is never ignored.
  bool ignored(std::string_view relative, bool is_dir) const;
  bool empty() const { return rules_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }

  struct Token {
    enum class Kind : std::uint8_t { Char, Any, Star, Class, DirStar, Rest } kind;
    bool negated = false;                           // Class
    std::u32string chars;                           // Char: one; Class: singles
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
  };
  struct Rule {
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;
    bool literal = false;  // no wildcard: compared as text
    std::string text;      // literal rules: the unescaped text
    std::vector<Token> tokens;
  };

 private:
  // The verdict for one level of the path, as the last matching rule gives it.
  int verdict(std::string_view path, std::string_view name, bool is_dir) const;

  std::vector<std::string> lines_;
  std::vector<Rule> rules_;
};

using SharedIgnorePatterns = std::shared_ptr<const IgnorePatterns>;

// The part of `path` below the folder `root` ("/a" holds "/a/b", not "/ab"); empty when `path`
// is `root` itself or lies outside it.
std::string_view relative_below(std::string_view root, std::string_view path);

}  // namespace tallowby
