#include "platform/shell/link_opener.hpp"

#include <utility>

namespace tallowby::shell {

// By hand rather than std::regex, whose matcher recurses per character and so can overflow
// the stack on a long crafted link.
bool link_may_open(std::string_view link) {
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
  for (const std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!link.starts_with(scheme)) continue;
    // One word character at least, then one more character that is not a line end.
    std::size_t i = scheme.size();
    if (i >= link.size() || !word(link[i])) return false;
    while (i < link.size() && word(link[i])) ++i;
    // \w+ may give back its last character to .+, so a run of two word characters suffices.
    if (i - scheme.size() >= 2) return true;
    return i < link.size() && !line_end(link[i]);
  }
  return false;
}

Plugin link_opener_plugin(std::function<bool(const std::string&)> open_default) {
  // No page script and no route from one: the shell hands over only links the user clicked.
  return Plugin{
      "opener", {},
      [open_default = std::move(open_default)](std::string_view operation, std::string_view argument) {
        if (operation != "open") return PluginReply{false, "opener: unknown operation"};
        if (!link_may_open(argument)) return PluginReply{false, "opener: link not allowed"};
        if (!open_default(std::string(argument))) return PluginReply{false, "opener: no program opened the link"};
        return PluginReply{true, ""};
      },
      false};
}

}  // namespace tallowby::shell
