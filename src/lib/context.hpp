#pragma once
// The compiled-in application context: identity, the one window, the page's files and what
// the window may do.

#include <optional>
#include <string>

#include "platform/shell/shell.hpp"

namespace tallowby {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

// "MAJOR.MINOR.PATCH" with an optional "-pre" or "+build" tail; nothing when it is not one.
std::optional<SemanticVersion> parse_semantic_version(const std::string& text);

// Fails (an error text) only when the compiled-in data is unusable.
std::variant<shell::AppContext, std::string> build_app_context();

}  // namespace tallowby
