/*
 * Assembles the compiled-in application context: it checks that the version parses, describes the
 * single main window loaded from the page root, attaches the embedded assets and the build's
 * developer and automation switches, and returns an error text when the version does not parse or
 * the assets lack the entry document.
 */
#include "lib/context.hpp"

#include <cstdlib>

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

}  // namespace

const char* app_product_name() { return kProductName; }
const char* app_version() { return kVersion; }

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
  // Only automation builds read this variable; when it is set, the batch limit is one event.
  if (kAutomation && std::getenv("TALLOWBY_BENCH_EVENT_PER_RUN") != nullptr) context.max_event_batch = 1;
  return context;
}

}  // namespace tallowby
