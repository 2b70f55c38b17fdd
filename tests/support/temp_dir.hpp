#pragma once
// A fresh folder on the real file system, removed with everything in it afterwards.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tallowby::test {

class TempDir {
 public:
  TempDir() {
    // create_directory makes a folder only where none was: the name is ours alone, as mkdtemp's.
    std::random_device random;
    std::filesystem::path made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("tallowby-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) made = std::move(candidate);
    }
    if (made.empty()) throw std::runtime_error("no fresh temp folder");
    // Canonical, so paths reported by the kernel compare equal to ours (/tmp may be a link).
    root_ = std::filesystem::canonical(made);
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
