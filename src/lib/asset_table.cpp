#include "lib/asset_table.hpp"

#include <algorithm>

#include "lib/brotli_decode.hpp"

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
  if (asset.stored) {
    if (asset.data.size() != asset.size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(asset.data.data()), asset.data.size());
  }
  return brotli_decode(asset.data, asset.size);
}

}  // namespace tallowby
