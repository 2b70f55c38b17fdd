/*
 * Answers a request path by linear search of the embedded table, trying the path, then with
 * ".html", then with "/index.html", before the entry document. decompress inflates an asset into a
 * buffer of its recorded size.
 */
#include "lib/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tallowby {
namespace {

const Asset* exact(std::span<const Asset> table, std::string_view path) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.path == path; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> table, std::string_view request_path) {
  const std::string path(request_path);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const Asset* asset = exact(table, candidate)) return asset;
  }
  return exact(table, kEntryDocument);
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A short result counts as damaged, for example 900 decoded bytes for a recorded size of 1000.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

}  // namespace tallowby
