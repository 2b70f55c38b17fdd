// Writes a C++ source that carries a file's bytes:
//   std::span<const std::byte> tallowby::embedded::SYMBOL();
// Usage: tallowby_bin2cpp SYMBOL INPUT OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "generated_source.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tallowby_bin2cpp SYMBOL INPUT OUTPUT\n";
    return 2;
  }
  const std::string symbol = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "tallowby_bin2cpp: cannot read " << argv[2] << '\n';
    return 1;
  }
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};

  std::string out;
  out.reserve(bytes.size() * 4 + 512);
  out += "// Generated from " + std::string(argv[2]) + "; do not edit.\n";
  out += "#include <cstddef>\n#include <span>\n\nnamespace tallowby::embedded {\nnamespace {\n";
  out += "alignas(16) const unsigned char bytes[] = {";
  tallowby::tools::append_bytes(out, bytes.data(), bytes.size());
  // A zero-length array is ill-formed; keep one trailing byte and report the real size.
  out += bytes.empty() ? "\n  0};\n" : "\n};\n";
  out += "}  // namespace\n\n";
  out += "std::span<const std::byte> " + symbol + "() {\n";
  out += "  return {reinterpret_cast<const std::byte*>(bytes), " + std::to_string(bytes.size()) +
         "u};\n}\n\n}  // namespace tallowby::embedded\n";

  return tallowby::tools::write_source(argv[3], out, "tallowby_bin2cpp") ? 0 : 1;
}
