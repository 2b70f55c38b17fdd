/*
 * Decodes a request's percent escapes and answers it from the compiled-in asset table with the
 * asset's MIME type and decompressed bytes.
 */
#include "platform/shell/asset_request.hpp"

namespace tallowby::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // An escape needs '%' plus two more characters: in "a%2", i is 1 and 3 - 1 = 2 < 3, so nothing
    // is returned.
    if (raw.size() - i < 3) return std::nullopt;
    const int high = hex_value(raw[i + 1]);
    const int low = hex_value(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%41": 4 * 16 + 1 = 65. `i += 2` skips the two digits, and the loop's `++i` moves past
    // them.
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::optional<AssetReply> answer_asset_request(std::span<const Asset> table, std::string_view raw_path) {
  const auto decoded = percent_decode(raw_path);
  // A path that does not decode is looked up as "/".
  const Asset* asset = find_asset(table, decoded ? std::string_view(*decoded) : std::string_view("/"));
  if (asset == nullptr) return std::nullopt;
  auto bytes = decompress(*asset);
  if (!bytes) return std::nullopt;
  return AssetReply{std::string(asset->mime), std::move(*bytes)};
}

}  // namespace tallowby::shell
