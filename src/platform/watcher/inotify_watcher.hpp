#pragma once
// The Linux watcher backend, on inotify.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/watcher/watcher.hpp"
#include "watch/change_channel.hpp"

namespace tallowby {

struct InotifyOptions {
  // Our own cap on kernel watches (0: only the kernel's limit applies).
  std::size_t max_watches = 0;
  // What may wait between the kernel and the change thread. Past it the watcher stops
  // draining the kernel, whose queue then overflows and is recovered from like any overflow.
  std::size_t max_buffered_bytes = 64u << 20;
  // Longest stretch a walk (of a tree newly watched, or of a folder that arrived) holds the
  // tree before it lets reports of others through.
  std::chrono::microseconds walk_slice = std::chrono::milliseconds(2);

  // For the overflow benchmark's peer: re-list every tree in one piece after an overflow, holding
  // the tree (and the kernel queue) until it is done.
  bool overflow_in_one_piece = false;

  // Test hooks. Called on the watcher thread before it drains the kernel queue.
  std::function<void()> before_read;
  // Called between the slices of a walk, holding nothing, on the thread that walks: the caller
  // of watch for a first walk, the watcher thread for a folder that arrived.
  std::function<void()> between_walk_slices;
  // Returns an errno to make the watcher's wait fail as if the system had said so, or 0.
  std::function<int()> fail_wait;
  // Called on the watcher thread once it has handed back the memory of a drained backlog.
  std::function<void()> after_trim;
};

// Fails when the kernel gives no inotify instance or the thread cannot start.
std::variant<std::unique_ptr<Watcher>, WatchError> make_inotify_watcher(ChangeSender sink,
                                                                        InotifyOptions options = {});

// For tests: each tree subscription's key with the folders it watches, each under the path it
// is reported by. Nothing for a watcher of another kind.
struct WatchedTree {
  std::filesystem::path key;
  std::vector<std::filesystem::path> folders;
};
struct WatcherSnapshot {
  std::vector<WatchedTree> trees;
  std::size_t watches = 0;   // kernel watches held
  std::size_t unplaced = 0;  // watched folders whose place is not known yet
};
std::optional<WatcherSnapshot> inotify_snapshot(Watcher& watcher);
// For tests: waits until the watcher has nothing pending (every report it read is settled).
bool inotify_wait_settled(Watcher& watcher, std::chrono::milliseconds deadline);

}  // namespace tallowby
