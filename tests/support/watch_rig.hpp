#pragma once
// Shared by the watcher tests of every backend: events as short readable lines, and a real
// watcher whose events are collected.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/watcher/watcher.hpp"
#include "support/event_log.hpp"
#include "watch/path_text.hpp"

namespace tallowby::test {

inline std::string kind_word(const ChangeKind& kind) {
  if (kind == kinds::created) return "create";
  if (kind == kinds::removed) return "remove";
  if (kind == kinds::modified) return "modify";
  if (kind == kinds::renamed_from) return "from";
  if (kind == kinds::renamed_to) return "to";
  return "other";
}

// A path below `root` as "a/b.txt"; any other path whole.
inline std::string relative_line_path(const std::filesystem::path& path, const std::filesystem::path& root) {
  using Char = std::filesystem::path::value_type;
  constexpr Char separator = std::filesystem::path::preferred_separator;
  const auto& p = path.native();
  auto prefix = root.native();
  prefix += separator;
  auto shown = p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : p;
#ifdef _WIN32
  for (auto& c : shown) {
    if (c == separator) c = L'/';
  }
  // Units that are not valid UTF-16 show as U+FFFD, as the page would get them.
  return path_to_text(std::filesystem::path(shown));
#else
  // The bytes as they are, so a name that is not UTF-8 can be matched exactly.
  return shown;
#endif
}

// "create a/b.txt", "error MaxFilesWatch", with paths relative to `root`.
inline std::string describe_item(const ChangeItem& item, const std::filesystem::path& root) {
  if (const auto* error = std::get_if<WatchError>(&item)) {
    // Paths in the text below `root` shown relative to it, as changes are.
    std::string text = "error " + describe(*error);
    const std::string prefix = path_to_text(root) + static_cast<char>(std::filesystem::path::preferred_separator);
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
    return text;
  }
  const auto& event = std::get<ChangeEvent>(item);
  std::string line = kind_word(event.kind);
  for (const auto& path : event.paths) {
    line += ' ';
    line += relative_line_path(path, root);
  }
  return line;
}

inline std::vector<std::string> describe_items(const std::vector<ChangeItem>& items, const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (const auto& item : items) lines.push_back(describe_item(item, root));
  return lines;
}

// A real watcher whose events are collected; the watcher goes first on teardown so the
// channel ends and the log's thread finishes.
class BasicWatchRig {
 public:
  // `make` turns the channel's sending end into the backend's watcher (or its error).
  template <typename Make>
  explicit BasicWatchRig(Make make) {
    auto [sink, changes] = make_change_channel();
    log = std::make_unique<EventLog>(std::move(changes));
    watcher = std::move(std::get<std::unique_ptr<Watcher>>(make(std::move(sink))));
  }
  ~BasicWatchRig() {
    watcher.reset();
    log.reset();
  }
  BasicWatchRig(const BasicWatchRig&) = delete;
  BasicWatchRig& operator=(const BasicWatchRig&) = delete;

  // Waits until an event with exactly this line has arrived.
  bool wait_for_line(const std::string& line, const std::filesystem::path& root,
                     std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    // Each wake looks only at what is new: a burst of many thousands stays linear.
    std::size_t checked = 0;
    return log->wait_for(
        [&](const std::vector<ChangeItem>& items) {
          for (; checked < items.size(); ++checked) {
            if (describe_item(items[checked], root) == line) return true;
          }
          return false;
        },
        deadline);
  }

  std::unique_ptr<EventLog> log;
  std::unique_ptr<Watcher> watcher;
};

}  // namespace tallowby::test
