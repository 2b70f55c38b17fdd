#pragma once
// The host's managed state: the one watcher of the process behind a first-come lock.
// The watcher's subscriptions are the only record of what is watched.

#include <functional>
#include <memory>
#include <string>

#include "commands/runtime.hpp"
#include "platform/watcher/watcher.hpp"

namespace tallowby {

class AppState {
 public:
  AppState(std::unique_ptr<Watcher> watcher, WorkerPool& workers);

  // Queues `job` behind every earlier one; it runs on a worker with the watcher to itself.
  void with_watcher(std::function<void(Watcher&)> job);

 private:
  std::unique_ptr<Watcher> watcher_;
  FifoLock lock_;
};

// Command bodies, run while holding the lock; each returns the reply envelope.
std::string watch_folder(Watcher& watcher, const std::string& path_to_watch);
std::string cancel_watch_folder(Watcher& watcher, const std::string& path_to_watch);

}  // namespace tallowby
