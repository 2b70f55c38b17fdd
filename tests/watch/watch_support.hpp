#pragma once
// Shared by the watcher tests: a watcher on a real temp tree, its events as short readable lines,
// and small file operations that each make exactly one kernel report.

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <memory>
#include <string>
#include <vector>

#include "platform/watcher/inotify_watcher.hpp"
#include "support/event_log.hpp"
#include "support/temp_dir.hpp"

namespace tallowby::test {

inline std::string kind_word(const ChangeKind& kind) {
  if (kind == kinds::created) return "create";
  if (kind == kinds::removed) return "remove";
  if (kind == kinds::modified) return "modify";
  if (kind == kinds::renamed_from) return "from";
  if (kind == kinds::renamed_to) return "to";
  return "other";
}

// "create a/b.txt", "error MaxFilesWatch", with paths relative to `root`.
inline std::string describe_item(const ChangeItem& item, const std::filesystem::path& root) {
  if (const auto* error = std::get_if<WatchError>(&item)) return "error " + describe(*error);
  const auto& event = std::get<ChangeEvent>(item);
  std::string line = kind_word(event.kind);
  for (const auto& path : event.paths) {
    const std::string& p = path.native();
    const std::string& r = root.native();
    line += ' ';
    line += p.compare(0, r.size() + 1, r + "/") == 0 ? p.substr(r.size() + 1) : p;
  }
  return line;
}

inline std::vector<std::string> describe_items(const std::vector<ChangeItem>& items, const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (const auto& item : items) lines.push_back(describe_item(item, root));
  return lines;
}

inline void touch(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

inline void append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const auto n = ::write(fd, "x", 1);
  ::close(fd);
}

// File times come from a coarse clock, raised to the last fine-grained stamp handed out; waits
// until the coarse clock has passed every stamp so far, so what is made next is measurably younger.
inline void wait_for_clock_tick() {
  timespec fine{}, coarse{};
  ::clock_gettime(CLOCK_REALTIME, &fine);
  do {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  } while (coarse.tv_sec < fine.tv_sec || (coarse.tv_sec == fine.tv_sec && coarse.tv_nsec <= fine.tv_nsec));
}

// A real inotify watcher whose events are collected; the watcher goes first on teardown so
// the channel ends and the log's thread finishes.
class WatchRig {
 public:
  explicit WatchRig(InotifyOptions options = {}) {
    auto [sink, changes] = make_change_channel();
    log = std::make_unique<EventLog>(std::move(changes));
    auto made = make_inotify_watcher(std::move(sink), std::move(options));
    watcher = std::move(std::get<std::unique_ptr<Watcher>>(made));
  }
  ~WatchRig() {
    watcher.reset();
    log.reset();
  }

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
