#pragma once
// What a call from the page may carry, checked before any work is done for it, whichever
// web view carried it: sizes first (from what the transport says it holds), then that every
// text arrived whole and is valid Unicode, then each argument by what it is.

#include <climits>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallowby::bounds {

// The whole message: the argument record and every text sent beside it.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
// A path, in bytes as the system takes it.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX;
// The ignore patterns, all lines together.
inline constexpr std::size_t kMaxIgnorePatternBytes = std::size_t{64} << 10;
// Key and text entries sent beside the record; the bridge script sends two per long text.
inline constexpr std::size_t kMaxDetachedItems = 64;
// Commands, plugin names and the like.
inline constexpr std::size_t kMaxNameBytes = 256;

// The most the argument record of `command` may hold, as JSON text or beside it.
std::size_t record_bound(std::string_view command);

// One text part of a message as the transport holds it, before it is converted: its size in
// UTF-16 code units, and whether a lone surrogate is in it.
struct SentText {
  std::size_t units = 0;
  bool well_formed = true;
};

// "" when a message for `command` whose record text is `record_units` long and whose texts
// beside it are `detached_units` long may be read; else the refusal naming the bound.
// Sizes in UTF-16 units are a lower bound on their UTF-8 bytes, so the same check runs again
// on the bytes once converted.
// `lower_bounds` says the sizes are in UTF-16 units, not yet bytes.
std::string check_sizes(std::string_view command, std::size_t record_size, std::span<const std::size_t> detached_sizes,
                        bool lower_bounds = false);

// "" when `utf8` is the whole of `sent`, converted: valid UTF-8, no surrogate, as many
// UTF-16 units as were sent. Else a refusal that names `what`; a text is never cut short.
std::string check_converted(std::string_view what, std::string_view utf8, SentText sent);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// and how many UTF-16 units it makes.
struct Utf8Scan {
  bool valid = true;
  std::size_t utf16_units = 0;
};
Utf8Scan scan_utf8(std::string_view text);

// An argument over its bound; what() names the bound.
class BoundExceeded : public std::runtime_error {
 public:
  BoundExceeded(std::string key, const std::string& text) : std::runtime_error(text), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// Checks each argument of `command`'s parsed `record` by what it is: paths, the ignore
// patterns, a text to save. Throws BoundExceeded.
void check_arguments(std::string_view command, const nlohmann::json& record);

}  // namespace tallowby::bounds
