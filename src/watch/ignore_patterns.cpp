/*
 * Parses gitignore-like lines into token rules and tests paths below a watched folder against
 * them. Text is decoded into code points, and each byte that is not valid UTF-8 becomes a code
 * point of its own, so globs work one character at a time. Literal rules still compare the
 * original bytes. parse keeps every accepted line but builds rules only from pattern lines.
 * ignored walks a path one folder at a time through verdict, where the last matching rule decides.
 */
#include "watch/ignore_patterns.hpp"

#include <algorithm>
#include <utility>

namespace tallowby {
namespace {

using Token = IgnorePatterns::Token;
using Rule = IgnorePatterns::Rule;

// A byte that does not start a valid UTF-8 sequence stands for itself, out of the way of any
// real character (the low surrogates are never valid code points).
constexpr char32_t kRawByte = 0xDC00;

// The lead byte sets the sequence length and its payload bits, and each continuation byte adds six
// more bits. On any failure only the lead byte is consumed, stored as kRawByte plus its value:
// "\xFF" becomes U+DCFF and decoding resumes at the next byte.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    }
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(kRawByte + b0);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Inverse of decode: a code point in the raw-byte range gives back its single original byte, so
// encoding what decode produced restores the input byte for byte.
std::string encode(char32_t cp) {
  std::string out;
  if (cp >= kRawByte && cp < kRawByte + 0x100) {
    out.push_back(static_cast<char>(cp - kRawByte));
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

struct Parsed {
  bool skip = false;
  Rule rule;
  std::string error;
};

Parsed fail(std::string reason) {
  Parsed p;
  p.error = std::move(reason);
  return p;
}

// Trailing spaces go unless the last one is escaped.
std::u32string trim_end(std::u32string text) {
  while (!text.empty() && (text.back() == U'\r' || text.back() == U'\n')) text.pop_back();
  while (!text.empty() && (text.back() == U' ' || text.back() == U'\t')) {
    std::size_t slashes = 0;
    for (std::size_t k = text.size() - 1; k > 0 && text[k - 1] == U'\\'; --k) ++slashes;
    if (slashes % 2 == 1) break;
    text.pop_back();
  }
  return text;
}

// A NUL is refused on the raw bytes before any decoding. The steps then run in order: "!" sets
// negate, a trailing "/" sets dir_only, and a leading "/" sets anchored and is dropped. A slash
// still left at either end, or a doubled slash, means an empty component. Example: "!/build/"
// gives negate, anchored, dir_only and the body "build".
Parsed parse_line(const std::string& line) {
  if (line.find('\0') != std::string::npos) return fail("it holds a NUL character");
  std::u32string text = trim_end(decode(line));
  if (text.empty() || text.front() == U'#') return {true, {}, {}};
  Rule rule;
  std::size_t at = 0;
  if (text.front() == U'!') {
    rule.negate = true;
    at = 1;
  }
  std::u32string body = text.substr(at);
  if (body.empty()) return fail("nothing follows \"!\"");
  // A trailing "/" is the folders-only mark, unless escaped.
  if (body.back() == U'/' && !(body.size() >= 2 && body[body.size() - 2] == U'\\')) {
    rule.dir_only = true;
    body.pop_back();
  }
  if (body.empty()) return fail("it names no file or folder");
  if (body.front() == U'/') {
    rule.anchored = true;
    body.erase(0, 1);
    if (body.empty()) return fail("it names no file or folder");
  }
  if (body.find(U"//") != std::u32string::npos || body.back() == U'/' || body.front() == U'/') {
    return fail("it has an empty folder name between slashes");
  }

  auto& tokens = rule.tokens;
  const auto push_char = [&](char32_t c) { tokens.push_back(Token{Token::Kind::Char, false, std::u32string(1, c), {}}); };
  // A backslash makes the next character a literal. A "/" inside the body anchors the rule and
  // stays a literal that must match a "/".
  for (std::size_t i = 0; i < body.size();) {
    const char32_t c = body[i];
    if (c == U'\\') {
      if (i + 1 >= body.size()) return fail("it ends with a lone \"\\\"");
      push_char(body[i + 1]);
      i += 2;
      continue;
    }
    if (c == U'/') {
      rule.anchored = true;
      push_char(c);
      ++i;
      continue;
    }
    if (c == U'?') {
      tokens.push_back(Token{Token::Kind::Any, false, {}, {}});
      ++i;
      continue;
    }
    if (c == U'*') {
      std::size_t run = 0;
      while (i + run < body.size() && body[i + run] == U'*') ++run;
      const bool starts_part = i == 0 || body[i - 1] == U'/';
      const bool ends_part = i + run == body.size() || body[i + run] == U'/';
      if (run == 2 && starts_part && ends_part) {
        if (i + run < body.size()) {
          // "**/": any number of folders, none included.
          tokens.push_back(Token{Token::Kind::DirStar, false, {}, {}});
          rule.anchored = true;
          i += run + 1;
          continue;
        }
        if (i > 0) {
          // "/**" at the end: everything inside.
          tokens.push_back(Token{Token::Kind::Rest, false, {}, {}});
          i += run;
          continue;
        }
      }
      // Any other run of stars is one star.
      tokens.push_back(Token{Token::Kind::Star, false, {}, {}});
      i += run;
      continue;
    }
    // An optional "!" or "^" negates the class, and a "]" in first place is a member. A backslash
    // escapes one member. "x-y" is a range unless "]" follows the "-", so "[a-]" holds "a" and
    // "-".
    if (c == U'[') {
      Token cls{Token::Kind::Class, false, {}, {}};
      std::size_t j = i + 1;
      if (j < body.size() && (body[j] == U'!' || body[j] == U'^')) {
        cls.negated = true;
        ++j;
      }
      bool closed = false;
      bool first = true;
      while (j < body.size()) {
        char32_t lo = body[j];
        if (lo == U']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (lo == U'\\') {
          if (j + 1 >= body.size()) break;
          lo = body[++j];
        }
        ++j;
        if (j + 1 < body.size() && body[j] == U'-' && body[j + 1] != U']') {
          char32_t hi = body[j + 1];
          j += 2;
          if (hi == U'\\') {
            if (j >= body.size()) break;
            hi = body[j++];
          }
          if (hi < lo) return fail("the range " + encode(lo) + "-" + encode(hi) + " in it runs backwards");
          cls.ranges.emplace_back(lo, hi);
        } else {
          cls.chars.push_back(lo);
        }
      }
      if (!closed) return fail("a character class \"[\" in it is not closed with \"]\"");
      tokens.push_back(std::move(cls));
      i = j;
      continue;
    }
    push_char(c);
    ++i;
  }
  // A rule with no wildcard keeps its unescaped text, re-encoded to bytes for a direct comparison:
  // "a\*b" becomes the text "a*b".
  rule.literal = std::all_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Token::Kind::Char; });
  if (rule.literal) {
    for (const Token& t : tokens) rule.text += encode(t.chars[0]);
  }
  return {false, std::move(rule), {}};
}

bool in_class(const Token& cls, char32_t c) {
  bool hit = cls.chars.find(c) != std::u32string::npos;
  for (const auto& [lo, hi] : cls.ranges) hit = hit || (c >= lo && c <= hi);
  return hit != cls.negated;
}

// Whether `tokens` match all of `text`: a table over positions, built from the end, so stars
// cost no backtracking.
bool glob_match(const std::vector<Token>& tokens, std::u32string_view text) {
  // After a pass for token ti, next[j] tells whether tokens[ti..] match text from j to the end.
  // The work is tokens times characters, and the thread_local buffers keep their storage between
  // calls.
  const std::size_t n = text.size();
  thread_local std::vector<char> next, cur;
  next.assign(n + 1, 0);
  cur.assign(n + 1, 0);
  next[n] = 1;
  for (std::size_t ti = tokens.size(); ti-- > 0;) {
    const Token& t = tokens[ti];
    switch (t.kind) {
      case Token::Kind::Char:
      case Token::Kind::Any:
      case Token::Kind::Class:
        cur[n] = 0;
        for (std::size_t j = 0; j < n; ++j) {
          const char32_t c = text[j];
          bool one = false;
          if (t.kind == Token::Kind::Char) {
            one = c == t.chars[0];
          } else {
            // Any and Class never match "/", but a literal Char can, which lets an anchored "a/b"
            // match across the separator.
            one = c != U'/' && (t.kind == Token::Kind::Any || in_class(t, c));
          }
          cur[j] = static_cast<char>(one && next[j + 1]);
        }
        break;
      case Token::Kind::Star:
        cur[n] = next[n];
        // A Star matches nothing, or one non-slash character followed by the Star again. Example:
        // "*.o" fails on "a/b.o" because the star cannot cross the "/".
        for (std::size_t j = n; j-- > 0;) cur[j] = static_cast<char>(next[j] || (text[j] != U'/' && cur[j + 1]));
        break;
      case Token::Kind::DirStar: {
        // Nothing, or anything that ends with "/".
        bool later = false;
        cur[n] = next[n];
        for (std::size_t j = n; j-- > 0;) {
          later = later || (text[j] == U'/' && next[j + 1]);
          cur[j] = static_cast<char>(next[j] || later);
        }
        break;
      }
      case Token::Kind::Rest: {
        // One character or more, of any kind.
        bool later = false;
        cur[n] = 0;
        for (std::size_t j = n; j-- > 0;) {
          later = later || next[j + 1];
          cur[j] = static_cast<char>(later);
        }
        break;
      }
    }
    std::swap(next, cur);
  }
  return next[0] != 0;
}

}  // namespace

std::string IgnorePatternError::message() const { return "bad ignore pattern \"" + pattern + "\": " + reason; }

std::variant<IgnorePatterns, IgnorePatternError> IgnorePatterns::parse(const std::vector<std::string>& lines) {
  IgnorePatterns out;
  for (const std::string& line : lines) {
    Parsed parsed = parse_line(line);
    if (!parsed.error.empty()) return IgnorePatternError{line, std::move(parsed.error)};
    out.lines_.push_back(line);
    if (!parsed.skip) out.rules_.push_back(std::move(parsed.rule));
  }
  return out;
}

const std::vector<std::string>& IgnorePatterns::default_lines() {
  static const std::vector<std::string> lines{".git/", "node_modules/"};
  return lines;
}

IgnorePatterns IgnorePatterns::defaults() { return std::get<IgnorePatterns>(parse(default_lines())); }

// Rules run from last to first, so the first hit here is the last matching line. Path and name are
// decoded at most once, and only when a glob rule is reached. The result is 1 for ignored, -1 for
// taken back by a "!" rule, and 0 for no match.
int IgnorePatterns::verdict(std::string_view path, std::string_view name, bool is_dir) const {
  std::u32string path32, name32;
  bool decoded = false;
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->dir_only && !is_dir) continue;
    bool hit = false;
    if (rule->literal) {
      hit = (rule->anchored ? path : name) == rule->text;
    } else {
      if (!decoded) {
        path32 = decode(path);
        name32 = decode(name);
        decoded = true;
      }
      hit = glob_match(rule->tokens, rule->anchored ? path32 : name32);
    }
    if (hit) return rule->negate ? -1 : 1;
  }
  return 0;
}

// For "a/b/c" this asks about "a", "a/b" and "a/b/c", each as a folder except the last, which uses
// is_dir. A -1 clears only its own level. With "build/" and "!build/out", "build/out/x" is still
// ignored, because "build" hits first.
bool IgnorePatterns::ignored(std::string_view relative, bool is_dir) const {
  if (rules_.empty() || relative.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::size_t end = last ? relative.size() : slash;
    // An empty component ("a//b") is no folder of its own.
    if (end > start) {
      // A folder once ignored holds nothing that a later "!" could take back.
      if (verdict(relative.substr(0, end), relative.substr(start, end - start), last ? is_dir : true) > 0) return true;
    }
    if (last) return false;
    start = slash + 1;
  }
}

// Otherwise path must be longer than root plus a slash: root "/a" gives "b" for "/a/b", and
// nothing for "/a", "/a/" or "/ab".
std::string_view relative_below(std::string_view root, std::string_view path) {
  if (root == "/") return path.size() > 1 && path.front() == '/' ? path.substr(1) : std::string_view{};
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return {};
  return path.substr(root.size() + 1);
}

}  // namespace tallowby
