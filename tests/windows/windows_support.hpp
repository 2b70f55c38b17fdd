#pragma once
// Shared by the Windows tests: a real ReadDirectoryChangesW watcher on a temp tree, file operations
// that each make one change, and whether we run under Wine.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/watcher/read_directory_changes_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/watch_rig.hpp"

namespace tallowby::test {

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A file of the build machine's, as a test under Wine sees it: Wine shows its / as Z:.
inline std::filesystem::path build_machine_path(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;
  return std::filesystem::u8path(path);
}

// Creates the file if needed and closes it: one added entry.
inline void touch(const std::filesystem::path& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

// Adds a byte at the end: one modified entry.
inline void append(const std::filesystem::path& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, "x", 1, &written, nullptr);
  ::CloseHandle(h);
}

inline bool rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

// A folder link that leads to its target; false where none can be made (without the right,
// or under Wine, whose links do not resolve).
inline bool make_dir_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A real ReadDirectoryChangesW watcher whose events are collected.
class WatchRig : public BasicWatchRig {
 public:
  explicit WatchRig(ReadDirectoryChangesOptions options = {})
      : BasicWatchRig([&](ChangeSender sink) {
          return make_read_directory_changes_watcher(std::move(sink), std::move(options));
        }) {}
};

// The backend this platform runs.
inline std::variant<std::unique_ptr<Watcher>, WatchError> make_platform_watcher(ChangeSender sink) {
  return make_read_directory_changes_watcher(std::move(sink));
}

}  // namespace tallowby::test
