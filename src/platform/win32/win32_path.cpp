/*
 * Converts paths and error codes for the Win32 calls. extended_length_path prefixes drive-absolute
 * and UNC paths with the extended-length marker and returns device and relative forms as given.
 * error_text asks the system for a message, trims its line end and falls back to the bare number.
 */
#include "platform/win32/win32_path.hpp"

#include <windows.h>

#include <string_view>

#include "watch/path_text.hpp"

namespace tallowby::win32 {

std::wstring extended_length_path(const std::filesystem::path& path) {
  const std::wstring& p = path.native();
  const std::wstring_view view = p;
  if (view.starts_with(LR"(\\?\)") || view.starts_with(LR"(\\.\)") || view.starts_with(LR"(\??\)")) return p;
  // For example \\server\share\x becomes \\?\UNC\server\share\x, because the two leading
  // backslashes are replaced, not kept.
  if (view.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + p.substr(2);
  const bool drive_absolute = p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
  if (drive_absolute) return LR"(\\?\)" + p;
  return p;
}

std::string error_text(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  // When there is no system text or it is only whitespace, the reply is "error " followed by the
  // code.
  if (message.empty()) return "error " + std::to_string(error);
  return path_to_text(std::filesystem::path(message));
}

}  // namespace tallowby::win32
