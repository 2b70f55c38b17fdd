#include "lib/version.hpp"

#include <charconv>
#include <string_view>

namespace tallowby {
namespace {

bool read_number(std::string_view& text, unsigned& out) {
  // A leading zero is allowed for zero itself only.
  if (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take_dot(std::string_view& text) {
  if (!text.starts_with('.')) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(const std::string& full) {
  std::string_view text(full);
  SemanticVersion v;
  if (!read_number(text, v.major) || !take_dot(text) || !read_number(text, v.minor) || !take_dot(text) ||
      !read_number(text, v.patch)) {
    return std::nullopt;
  }
  if (text.empty()) return v;
  // A tail is "-" or "+" and at least one character more.
  if ((text.front() != '-' && text.front() != '+') || text.size() == 1) return std::nullopt;
  return v;
}

}  // namespace tallowby
