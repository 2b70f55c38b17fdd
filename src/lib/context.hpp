#pragma once
// The compiled-in application context: identity, the one window, the page's files and what
// the window may do.

#include <optional>
#include <string>

#include "lib/version.hpp"
#include "platform/shell/shell.hpp"

namespace tallowby {

// Fails (an error text) only when the compiled-in data is unusable.
std::variant<shell::AppContext, std::string> build_app_context();

// The product name and version, as the context carries them.
const char* app_product_name();
const char* app_version();

}  // namespace tallowby
