// Builds without a Brotli decoder (the Windows cross build, for now) pack the page stored, so
// a Brotli entry in their table can only be a packing mistake: refused as damaged.
#include "lib/brotli_decode.hpp"

namespace tallowby {

std::optional<std::string> brotli_decode(std::span<const std::uint8_t>, std::size_t) { return std::nullopt; }

}  // namespace tallowby
