#pragma once
// Shared by the inotify watcher tests: a watcher on a real temp tree and small file operations
// that each make exactly one kernel report.

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <memory>
#include <string>
#include <vector>

#include "platform/watcher/inotify_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/watch_rig.hpp"

namespace tallowby::test {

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

// A real inotify watcher whose events are collected.
class WatchRig : public BasicWatchRig {
 public:
  explicit WatchRig(InotifyOptions options = {})
      : BasicWatchRig([&](ChangeSender sink) { return make_inotify_watcher(std::move(sink), std::move(options)); }) {}
};

// The backend this platform runs.
inline std::variant<std::unique_ptr<Watcher>, WatchError> make_platform_watcher(ChangeSender sink) {
  return make_inotify_watcher(std::move(sink));
}

}  // namespace tallowby::test
