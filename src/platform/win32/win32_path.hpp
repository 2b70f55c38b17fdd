#pragma once
// Path forms for the Win32 file calls.

#include <filesystem>
#include <string>

namespace tallowby::win32 {

// The extended-length form (\\?\C:\..., \\?\UNC\server\share\...) of an absolute, normalised
// path, which lifts the 260-character limit. Paths already in a device form, and relative
// ones, come back unchanged.
std::wstring extended_length_path(const std::filesystem::path& path);

// The system's text for an error code, in UTF-8.
std::string error_text(unsigned long error);

}  // namespace tallowby::win32
