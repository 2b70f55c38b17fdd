#pragma once
// Brotli decoding of the asset table's data, where the build has a decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tallowby {

// Exactly `size` bytes decoded from `data`, or nothing when the data is damaged, decodes to
// another size, or this build has no decoder.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> data, std::size_t size);

}  // namespace tallowby
