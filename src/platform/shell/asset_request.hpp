#pragma once
// How a request on the page's own origin is answered from the compiled-in asset table; the
// same for every web-view backend.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/asset_table.hpp"

namespace tallowby::shell {

// Percent-decodes a URI path. Nothing for a malformed escape or an escaped NUL: such a path
// names no file of ours.
std::optional<std::string> percent_decode(std::string_view raw);

struct AssetReply {
  std::string mime;
  std::string bytes;
};

// The answer to a request for the percent-encoded `raw_path`, by the table's fallback rule; a
// path that does not decode is answered as "/". Nothing when the stored data is damaged.
std::optional<AssetReply> answer_asset_request(std::span<const Asset> table, std::string_view raw_path);

}  // namespace tallowby::shell
