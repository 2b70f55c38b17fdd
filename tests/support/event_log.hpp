#pragma once
// Drains a change channel on its own thread and lets a test wait, with a deadline, for what
// it expects to have arrived.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "watch/change_channel.hpp"

namespace tallowby::test {

class EventLog {
 public:
  explicit EventLog(ChangeReceiver changes)
      : thread_([this, changes = std::move(changes)]() mutable {
          while (auto item = changes.receive()) {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(*item));
            arrived_.notify_all();
          }
          std::lock_guard lock(mutex_);
          ended_ = true;
          arrived_.notify_all();
        }) {}
  // The channel must end first: destroy the watcher before the log.
  ~EventLog() { thread_.join(); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool wait_for(const std::function<bool(const std::vector<ChangeItem>&)>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, deadline, [&] { return done(items_); });
  }
  bool wait_for_count(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return wait_for([n](const auto& items) { return items.size() >= n; }, deadline);
  }
  bool wait_for_end(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, deadline, [&] { return ended_; });
  }

  std::vector<ChangeItem> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<ChangeItem> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ChangeItem> items_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace tallowby::test
