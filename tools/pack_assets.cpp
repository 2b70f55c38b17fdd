// Packs the page's build output into a C++ source: every file compressed with Brotli, filed
// under the path the page requests it by, with its MIME type.
// Usage: tallowby_pack_assets DIST_DIR OUTPUT
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "generated_source.hpp"

namespace fs = std::filesystem;

namespace {

std::string mime_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},     {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},    {".ttf", "font/ttf"},
      {".txt", "text/plain"},        {".map", "application/json"}, {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},        {".webmanifest", "application/manifest+json"},
  };
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = types.find(ext);
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tallowby_pack_assets DIST_DIR OUTPUT\n";
    return 2;
  }
  const fs::path dist = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    std::cerr << "tallowby_pack_assets: " << dist << " has no index.html; build the page first\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // a stable table, so identical input gives identical output

  std::string out = "// Generated from the page's build output; do not edit.\n";
  out += "#include \"lib/asset_table.hpp\"\n\nnamespace tallowby {\nnamespace {\n";
  std::string table = "constexpr Asset table[] = {\n";
  std::size_t index = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) {
      std::cerr << "tallowby_pack_assets: cannot read " << file << '\n';
      return 1;
    }
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &packed_size, packed.data())) {
      std::cerr << "tallowby_pack_assets: cannot compress " << file << '\n';
      return 1;
    }
    // Appended, not "a" + text: GCC 12 takes inserting before a temporary for an overlapping copy.
    std::string name = "a";
    name += std::to_string(index++);
    out += "constexpr unsigned char " + name + "[] = {";
    tallowby::tools::append_bytes(out, packed.data(), packed_size);
    out += "\n};\n";
    std::string request_path = "/";
    request_path += fs::relative(file, dist).generic_string();
    table += "  {" + c_string(request_path) + ", " + c_string(mime_for(file)) + ", {" + name + ", " +
             std::to_string(packed_size) + "u}, " + std::to_string(bytes.size()) + "u},\n";
  }
  table += "};\n";
  out += table;
  out += "}  // namespace\n\nstd::span<const Asset> page_assets() { return table; }\n\n}  // namespace tallowby\n";

  return tallowby::tools::write_source(argv[2], out, "tallowby_pack_assets") ? 0 : 1;
}
