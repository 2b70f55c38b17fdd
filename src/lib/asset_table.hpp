#pragma once
// The page's files carried in the executable, Brotli-compressed, and how a request path is
// answered from them. Nothing here ever reads the disk: a path that is not in the table
// falls back to the entry document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowby {

struct Asset {
  std::string_view path;  // as the page requests it: "/index.html", "/assets/…"
  std::string_view mime;
  std::span<const std::uint8_t> brotli;
  std::size_t size;  // decompressed
};

inline constexpr std::string_view kEntryDocument = "/index.html";

// The table generated from the page's build output.
std::span<const Asset> page_assets();

// The asset that answers `request_path`: the path itself, the path + ".html", the path +
// "/index.html", else the entry document. Null only when the table has no entry document.
const Asset* find_asset(std::span<const Asset> table, std::string_view request_path);

// The asset's bytes, or nothing when the stored data is damaged.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace tallowby
