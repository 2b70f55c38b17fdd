/*
 * Decodes a Brotli buffer in one call into a string sized in advance, accepting the result only
 * when it fills exactly the expected size.
 */
#include "lib/brotli_decode.hpp"

#include <brotli/decode.h>

namespace tallowby {

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> data, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded = out.size();
  const auto status =
      BrotliDecoderDecompress(data.size(), data.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

}  // namespace tallowby
