#pragma once
// Shared by the Windows tests: a real ReadDirectoryChangesW watcher on a temp tree, its events as
// short lines, file operations that each make one change, and whether we run under Wine.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/watcher/read_directory_changes_watcher.hpp"
#include "support/event_log.hpp"
#include "support/temp_dir.hpp"
#include "watch/path_text.hpp"

namespace tallowby::test {

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string kind_word(const ChangeKind& kind) {
  if (kind == kinds::created) return "create";
  if (kind == kinds::removed) return "remove";
  if (kind == kinds::modified) return "modify";
  if (kind == kinds::renamed_from) return "from";
  if (kind == kinds::renamed_to) return "to";
  return "other";
}

// "create a/b.txt", "error Generic(...)": paths relative to `root`, with forward slashes.
inline std::string describe_item(const ChangeItem& item, const std::filesystem::path& root) {
  if (const auto* error = std::get_if<WatchError>(&item)) return "error " + describe(*error);
  const auto& event = std::get<ChangeEvent>(item);
  std::string line = kind_word(event.kind);
  for (const auto& path : event.paths) {
    const std::wstring& p = path.native();
    const std::wstring prefix = root.native() + L"\\";
    std::wstring shown = p.starts_with(prefix) ? p.substr(prefix.size()) : p;
    for (auto& c : shown) {
      if (c == L'\\') c = L'/';
    }
    line += ' ';
    line += path_to_text(std::filesystem::path(shown));
  }
  return line;
}

inline std::vector<std::string> describe_items(const std::vector<ChangeItem>& items, const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (const auto& item : items) lines.push_back(describe_item(item, root));
  return lines;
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

// A real watcher whose events are collected; the watcher goes first on teardown so the
// channel ends and the log's thread finishes.
class WatchRig {
 public:
  explicit WatchRig(ReadDirectoryChangesOptions options = {}) {
    auto [sink, changes] = make_change_channel();
    log = std::make_unique<EventLog>(std::move(changes));
    auto made = make_read_directory_changes_watcher(std::move(sink), std::move(options));
    watcher = std::move(std::get<std::unique_ptr<Watcher>>(made));
  }
  ~WatchRig() {
    watcher.reset();
    log.reset();
  }

  // Waits until an item with exactly this line has arrived.
  bool wait_for_line(const std::string& line, const std::filesystem::path& root) {
    return log->wait_for([&](const std::vector<ChangeItem>& items) {
      for (const auto& item : items) {
        if (describe_item(item, root) == line) return true;
      }
      return false;
    });
  }

  std::unique_ptr<EventLog> log;
  std::unique_ptr<Watcher> watcher;
};

}  // namespace tallowby::test
