// Writes a C++ source that carries a file's bytes:
//   std::span<const std::byte> tallowby::embedded::SYMBOL();
// Usage: tallowby_bin2cpp SYMBOL INPUT OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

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
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 24 == 0) ? "\n  " : " ";
    out += std::to_string(bytes[i]);
    out += ',';
  }
  // A zero-length array is ill-formed; keep one trailing byte and report the real size.
  out += bytes.empty() ? "\n  0};\n" : "\n};\n";
  out += "}  // namespace\n\n";
  out += "std::span<const std::byte> " + symbol + "() {\n";
  out += "  return {reinterpret_cast<const std::byte*>(bytes), " + std::to_string(bytes.size()) +
         "u};\n}\n\n}  // namespace tallowby::embedded\n";

  const std::string tmp = std::string(argv[3]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out;
    if (!f.flush()) {
      std::cerr << "tallowby_bin2cpp: cannot write " << tmp << '\n';
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[3]) != 0) {
    std::perror("tallowby_bin2cpp: rename");
    return 1;
  }
  return 0;
}
