#pragma once
// Paths as the page writes and reads them: UTF-8 text. On Windows a path is UTF-16 and may
// hold units that are not valid UTF-16 (an unpaired surrogate); those become U+FFFD rather
// than an exception, so a strange name never costs the event that carries it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tallowby {

// The path named by UTF-8 text. Where paths are bytes the text is taken as it is.
std::filesystem::path path_from_text(std::string_view utf8);
// The path as UTF-8 text. Where paths are bytes they are given back as they are.
std::string path_to_text(const std::filesystem::path& path);

// The conversions behind the two above; bad input is replaced by U+FFFD, never rejected.
std::string utf16_to_utf8(std::u16string_view utf16);
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace tallowby
