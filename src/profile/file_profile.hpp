#pragma once

#include <string>

namespace tallowby {

// Describes what is at `path` ("Directory", "File" or "Other") as a reply envelope.
// Links are followed; the path is used exactly as given.
std::string fetch_file_profile(const std::string& path);

}  // namespace tallowby
