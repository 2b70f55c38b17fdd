// The page's files packed by the build machine's packer and decoded here, on Windows: every
// file in the packed folder comes back byte for byte under the path the page asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/asset_table.hpp"
#include "windows/windows_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WindowsAssetTable, ServesEveryPackedFileByteForByte) {
  const fs::path root = test::build_machine_path(TALLOWBY_PACKED_FOLDER);
  ASSERT_TRUE(fs::is_directory(root)) << root.string();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto relative = entry.path().lexically_relative(root).generic_u8string();
    const std::string request = "/" + std::string(relative.begin(), relative.end());
    SCOPED_TRACE(request);
    const Asset* asset = find_asset(page_assets(), request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, request) << "answered by another file";
    const auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << "the packed data does not decode";
    EXPECT_EQ(*bytes, read_all(entry.path()));
  }
  EXPECT_EQ(page_assets().size(), files) << "the table holds files the folder does not";
  EXPECT_GT(files, 0u);
}

TEST(WindowsAssetTable, DamagedDataIsRefused) {
  const Asset* entry = find_asset(page_assets(), kEntryDocument);
  ASSERT_NE(entry, nullptr);
  Asset cut = *entry;
  cut.brotli = cut.brotli.first(cut.brotli.size() / 2);
  EXPECT_EQ(decompress(cut), std::nullopt);
  Asset longer = *entry;
  longer.size += 1;
  EXPECT_EQ(decompress(longer), std::nullopt);
}

}  // namespace
}  // namespace tallowby
