#pragma once
// The Linux watcher backend, on inotify.

#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

#include "platform/watcher/watcher.hpp"
#include "watch/change_channel.hpp"

namespace tallowby {

struct InotifyOptions {
  // Our own cap on kernel watches (0: only the kernel's limit applies).
  std::size_t max_watches = 0;
  // Called on the reader thread before it drains the kernel queue; tests hold it to force an overflow.
  std::function<void()> before_read;
};

// Fails when the kernel gives no inotify instance or the threads cannot start.
std::variant<std::unique_ptr<Watcher>, WatchError> make_inotify_watcher(ChangeSender sink,
                                                                        InotifyOptions options = {});

}  // namespace tallowby
