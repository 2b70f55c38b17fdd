/*
 * Converts between UTF-8 text and the platform's native path string. Where paths are bytes, text
 * passes through unchanged in both directions. Where paths are UTF-16, text is decoded and
 * re-encoded, and ill-formed UTF-8 or an unpaired surrogate becomes U+FFFD, so such text does not
 * round-trip exactly. kWide picks the branch at compile time.
 */
#include "watch/path_text.hpp"

#include <cstdint>
#include <type_traits>

namespace tallowby {
namespace {

using NativeString = std::filesystem::path::string_type;

constexpr char32_t kReplacement = 0xFFFD;

void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points past the BMP are split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
// gives 0xD83D and 0xDE00.
void put_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One code point from `s` at `i` (advanced past it); an ill-formed sequence yields U+FFFD and
// skips its longest valid prefix, one unit at least.
char32_t next_from_utf8(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  std::size_t len = 0;
  char32_t cp = 0;
  // Narrowing the second byte's range refuses overlong forms (E0, F0), surrogates (ED) and values
  // past U+10FFFF (F4). For example, E2 82 at the end of the text consumes both bytes for one
  // U+FFFD. E0 80 gives U+FFFD for E0 alone, then a second U+FFFD for the stray 80.
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i >= s.size()) return kReplacement;
    const auto c = static_cast<unsigned char>(s[i]);
    if (k == 1 ? (c < lo || c > hi) : (c & 0xC0u) != 0x80u) return kReplacement;
    cp = (cp << 6) | (c & 0x3Fu);
    ++i;
  }
  return cp;
}

// Windows keeps paths as UTF-16 in wchar_t; elsewhere they are bytes. Templates, so only the
// branch of this platform is compiled.
template <class Native>
constexpr bool kWide = sizeof(typename Native::value_type) == sizeof(char16_t);

}  // namespace

// Only a high unit followed directly by a low unit forms a pair. Any other surrogate unit becomes
// U+FFFD and consumes just itself.
std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (is_high(u) && i + 1 < utf16.size() && is_low(utf16[i + 1])) {
      put_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      put_utf8(out, kReplacement);  // unpaired
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

// One UTF-16 unit per input byte is enough room, since no sequence grows when converted.
std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) put_utf16(out, next_from_utf8(utf8, i));
  return out;
}

namespace {

template <class Native>
Native native_from_text(std::string_view utf8) {
  // On wide platforms each char16_t is widened unit by unit into the native string. Elsewhere the
  // bytes are copied as they are, with no check.
  if constexpr (kWide<Native>) {
    const std::u16string wide = utf8_to_utf16(utf8);
    return Native(wide.begin(), wide.end());
  } else {
    return Native(utf8);
  }
}

template <class Native>
std::string native_to_text(const Native& native) {
  if constexpr (kWide<Native>) {
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
  } else {
    return native;
  }
}

}  // namespace

std::filesystem::path path_from_text(std::string_view utf8) { return native_from_text<NativeString>(utf8); }

std::string path_to_text(const std::filesystem::path& path) { return native_to_text(path.native()); }

}  // namespace tallowby
