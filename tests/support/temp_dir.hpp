#pragma once
// A fresh folder on the real file system, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tallowby::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tallowby-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so paths reported by the kernel compare equal to ours (/tmp may be a link).
    root_ = std::filesystem::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content = "x") const {
    const auto full = root_ / rel;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::filesystem::path mkdirs(const std::filesystem::path& rel) const {
    const auto full = root_ / rel;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tallowby::test
