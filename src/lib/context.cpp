#include "lib/context.hpp"

#include <charconv>

namespace tallowby {
namespace {

constexpr const char* kProductName = "tallowby";
constexpr const char* kVersion = "0.1.0";
constexpr const char* kIdentifier = "com.tallowby.app";

#ifdef TALLOWBY_DEVELOPER_TOOLS
constexpr bool kDeveloperTools = true;
#else
constexpr bool kDeveloperTools = false;
#endif
#ifdef TALLOWBY_AUTOMATION
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

bool read_number(std::string_view& text, unsigned& out) {
  // A leading zero is allowed for zero itself only.
  if (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(const std::string& full) {
  std::string_view text(full);
  SemanticVersion v;
  if (!read_number(text, v.major) || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  if (!read_number(text, v.minor) || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  if (!read_number(text, v.patch)) return std::nullopt;
  if (!text.empty() && text.front() != '-' && text.front() != '+') return std::nullopt;
  if (text.size() == 1) return std::nullopt;  // a bare "-" or "+"
  return v;
}

std::variant<shell::AppContext, std::string> build_app_context() {
  if (!parse_semantic_version(kVersion)) return std::string("the version is not a semantic version: ") + kVersion;
  shell::AppContext context;
  context.identity = {kProductName, kVersion, kIdentifier};
  shell::WindowSpec main;
  main.label = "main";
  main.title = kProductName;
  main.url = "/";
  context.windows.push_back(std::move(main));
  context.assets = page_assets();
  if (find_asset(context.assets, kEntryDocument) == nullptr) return std::string("the page has no entry document");
  context.developer_tools = kDeveloperTools;
  context.automation = kAutomation;
  return context;
}

}  // namespace tallowby
