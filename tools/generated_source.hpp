#pragma once
// What the build-time generators share: byte arrays as C++ text, and writing a source whole.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace tallowby::tools {

// The elements of a C++ array initialiser, 24 a line.
inline void append_bytes(std::string& out, const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out += (i % 24 == 0) ? "\n  " : " ";
    out += std::to_string(data[i]);
    out += ',';
  }
}

// Through a temporary file and a rename, so a failed run never leaves half a source behind
// for the next build to compile.
inline bool write_source(const std::string& path, const std::string& text, const char* tool) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) {
      std::cerr << tool << ": cannot write " << tmp << '\n';
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(tool);
    return false;
  }
  return true;
}

}  // namespace tallowby::tools
