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
  // The state owns the workers its jobs run on, so no queued job can outlive the watcher,
  // whatever order the owner tears things down in.
  explicit AppState(std::unique_ptr<Watcher> watcher, unsigned worker_threads = 2);
  // Runs every job queued so far to its end, then lets the watcher go. Must not be called
  // from one of those jobs.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Queues `job` behind every earlier one; it runs on a worker with the watcher to itself.
  void with_watcher(std::function<void(Watcher&)> job);

 private:
  std::unique_ptr<Watcher> watcher_;
  WorkerPool workers_;
  FifoLock lock_;
};

// Command bodies, run while holding the lock; each returns the reply envelope.
std::string watch_folder(Watcher& watcher, const std::string& path_to_watch);
std::string cancel_watch_folder(Watcher& watcher, const std::string& path_to_watch);

}  // namespace tallowby
