#pragma once
// The Windows watcher backend, on ReadDirectoryChangesW.

#include <functional>
#include <memory>
#include <variant>

#include "platform/watcher/watcher.hpp"
#include "watch/change_channel.hpp"

namespace tallowby {

struct ReadDirectoryChangesOptions {
  // Called on the watcher's thread after a read completed and before the next one starts;
  // tests hold it to let the system's change buffer overflow.
  std::function<void()> before_next_read;
};

// Fails when the system gives no completion port or the watcher's thread cannot start.
std::variant<std::unique_ptr<Watcher>, WatchError> make_read_directory_changes_watcher(
    ChangeSender sink, ReadDirectoryChangesOptions options = {});

}  // namespace tallowby
