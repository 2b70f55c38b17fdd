/*
 * Owns the watcher together with the workers that run jobs on it. with_watcher posts each job
 * through lock_, which is built over the worker pool. The destructor joins the pool in its body,
 * which runs before any member, the watcher included, is destroyed.
 */
#include "watch/app_state.hpp"

#include <utility>

#include "commands/envelope.hpp"
#include "watch/path_text.hpp"

namespace tallowby {

AppState::AppState(std::unique_ptr<Watcher> watcher, unsigned worker_threads)
    : watcher_(std::move(watcher)), workers_(worker_threads), lock_(workers_) {}

AppState::~AppState() { workers_.join(); }

void AppState::with_watcher(std::function<void(Watcher&)> job) {
  lock_.post([this, job = std::move(job)] { job(*watcher_); });
}

// The watcher's own error is dropped on purpose: the page only needs to know it failed.
std::string watch_folder(Watcher& watcher, const std::string& path_to_watch) {
  // Every watch made from here is recursive.
  const bool ok = static_cast<bool>(watcher.watch(path_from_text(path_to_watch), RecursiveMode::Recursive));
  return ok ? text_reply_ok() : text_reply_failed("watch failed");
}

std::string cancel_watch_folder(Watcher& watcher, const std::string& path_to_watch) {
  const bool ok = static_cast<bool>(watcher.unwatch(path_from_text(path_to_watch)));
  return ok ? text_reply_ok() : text_reply_failed("unwatch failed");
}

}  // namespace tallowby
