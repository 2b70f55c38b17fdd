#pragma once

#include <optional>
#include <string>

namespace tallowby {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

// "MAJOR.MINOR.PATCH" with an optional "-pre" or "+build" tail; nothing when it is not one.
std::optional<SemanticVersion> parse_semantic_version(const std::string& text);

}  // namespace tallowby
