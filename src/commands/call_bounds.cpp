/*
 * Holds the size and text checks that a call from the page must pass. check_sizes adds the record
 * size and the detached text sizes without wrapping around, and tests the total against the
 * whole-message bound and then against the command's record bound. scan_utf8 and check_converted
 * confirm that a converted text is valid UTF-8 with exactly the UTF-16 length that was sent.
 * check_arguments walks a parsed record and throws BoundExceeded for an over-long path, text or
 * pattern list. The string-returning checks give "" on success and the refusal otherwise.
 */
#include "commands/call_bounds.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace tallowby::bounds {
namespace {

// 64 KiB is the record bound for commands whose arguments are paths or smaller.
constexpr std::size_t kSmallRecordBytes = std::size_t{64} << 10;

std::string size_text(std::size_t bytes) {
  // Sizes under 64 KiB print as bytes; larger ones as exact MiB, then exact KiB, else bytes. So
  // 65536 gives "64 KiB", 67108864 gives "64 MiB" and 70000 gives "70000 bytes".
  if (bytes < (std::size_t{64} << 10)) return std::to_string(bytes) + " bytes";
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (std::size_t{1} << 10) && bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// `at_least`: the size was judged before conversion, when only a lower bound is known.
std::string over(std::string_view what, std::size_t size, std::size_t bound, bool at_least = false) {
  std::string text(what);
  text += at_least ? " is at least " : " is ";
  text += std::to_string(size);
  text += " bytes, over its bound of ";
  text += size_text(bound);
  return text;
}

// "pathToWatch" and "path" are path keys for every command, and "suggested_name" only for
// pick_save_path.
bool is_path_key(std::string_view command, std::string_view key) {
  if (key == "pathToWatch") return true;
  if (key == "suggested_name") return command == "pick_save_path";
  return key == "path";
}

}  // namespace

std::size_t record_bound(std::string_view command) {
  // A text to save may be as large as a message; patterns come as JSON strings, each
  // character at most six bytes escaped; everything else is a path or less.
  if (command == "save_text_file") return kMaxMessageBytes;
  if (command == "set_ignore_patterns") return 6 * kMaxIgnorePatternBytes + kSmallRecordBytes;
  return kSmallRecordBytes;
}

std::string check_sizes(std::string_view command, std::size_t record_size, std::span<const std::size_t> detached_sizes,
                        bool lower_bounds) {
  // The item count is checked first, so a flood of tiny texts is refused before any sizes are
  // summed.
  if (detached_sizes.size() > kMaxDetachedItems) {
    return "the message carries " + std::to_string(detached_sizes.size()) + " texts beside its record, over the bound of " +
           std::to_string(kMaxDetachedItems);
  }
  std::size_t total = record_size;
  for (const std::size_t size : detached_sizes) {
    // Added only while the sum stays within reach, so it never wraps around.
    if (total > kMaxMessageBytes || size > kMaxMessageBytes - total) {
      total = size > SIZE_MAX - total ? SIZE_MAX : total + size;
      return over("the message", total, kMaxMessageBytes, lower_bounds);
    }
    total += size;
  }
  if (total > kMaxMessageBytes) return over("the message", total, kMaxMessageBytes, lower_bounds);
  // The same total then meets the command's record bound, which is never larger than the message
  // bound.
  const std::size_t bound = record_bound(command);
  if (total > bound) return over("the argument record of `" + std::string(command) + "`", total, bound, lower_bounds);
  return {};
}

Utf8Scan scan_utf8(std::string_view text) {
  Utf8Scan scan;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    // An ASCII byte is one UTF-16 unit.
    if (c < 0x80) {
      ++i;
      ++scan.utf16_units;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // The lead byte fixes the sequence length, its payload bits and the smallest code point that
    // length may encode. A continuation byte (10xxxxxx) or 0xF8 and above in lead position is
    // invalid.
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, least = 0x10000;
    } else {
      scan.valid = false;
      return scan;
    }
    // A sequence cut off by the end of the text is invalid.
    if (n - i < length) {
      scan.valid = false;
      return scan;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        scan.valid = false;
        return scan;
      }
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // This refuses overlong forms (C0 80 decodes to 0, below the least of 0x80), values past
    // U+10FFFF and surrogate code points.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      scan.valid = false;
      return scan;
    }
    // Code points from U+10000 up need a surrogate pair, so any four-byte sequence counts two
    // units.
    scan.utf16_units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return scan;
}

std::string check_converted(std::string_view what, std::string_view utf8, SentText sent) {
  const std::string refusal = std::string(what) + " is not valid Unicode text";
  // The lone-surrogate reason is given before the bytes are scanned.
  if (!sent.well_formed) return refusal + " (it holds a lone surrogate)";
  const Utf8Scan scan = scan_utf8(utf8);
  if (!scan.valid) return refusal;
  // The conversion stopped short, or changed what it could not carry.
  if (scan.utf16_units != sent.units) return refusal + " (it did not arrive whole)";
  return {};
}

void check_arguments(std::string_view command, const nlohmann::json& record) {
  // Records that are not objects pass here; read_json_arg_with refuses them after parsing.
  if (!record.is_object()) return;
  for (const auto& [key, value] : record.items()) {
    // Only string values are measured; numbers, arrays and objects pass.
    if (!value.is_string()) continue;
    const auto size = value.get_ref<const std::string&>().size();
    if (is_path_key(command, key) && size > kMaxPathBytes) {
      throw BoundExceeded(key, over("the path", size, kMaxPathBytes));
    }
    // The "text" key is bounded for every command, by the whole-message bound.
    if (key == "text" && size > kMaxMessageBytes) throw BoundExceeded(key, over("the text", size, kMaxMessageBytes));
  }
  if (command == "set_ignore_patterns") {
    const auto found = record.find("patterns");
    if (found == record.end() || !found->is_array()) return;
    // Each line with its line end, as a file of them would hold.
    std::size_t total = 0;
    for (const auto& line : *found) {
      // Each string line adds its length plus one for its line end, and entries that are not
      // strings are skipped. Lines "a" and "bc" total 5.
      if (line.is_string()) total += line.get_ref<const std::string&>().size() + 1;
    }
    if (total > kMaxIgnorePatternBytes) {
      throw BoundExceeded("patterns", over("the ignore patterns' total", total, kMaxIgnorePatternBytes));
    }
  }
}

}  // namespace tallowby::bounds
