#pragma once
// An unbounded multi-producer, single-consumer queue. Sending never waits for the receiver;
// the receiver sees the end only when every sender is gone and the queue is drained.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tallowby {

// About how much memory an item holds while it waits in the channel; item types that own
// heap memory specialise it.
template <class T>
struct ChannelWeight {
  static std::size_t of(const T&) { return sizeof(T); }
};

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // What is sent and not yet taken, including what the receiver holds in its own batch.
  std::atomic<std::size_t> weight{0};
  // One armed call for when the weight falls below `drain_limit`; guarded by `mutex`.
  std::atomic<bool> drain_armed{false};
  std::atomic<std::size_t> drain_limit{0};
  std::function<void()> on_drain;

  void taken(std::size_t w) {
    const std::size_t now = weight.fetch_sub(w, std::memory_order_acq_rel) - w;
    if (!drain_armed.load(std::memory_order_acquire) || now >= drain_limit.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex);
    if (!drain_armed.load(std::memory_order_relaxed)) return;
    drain_armed.store(false, std::memory_order_relaxed);
    if (on_drain) on_drain();
  }
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Returns false when the receiver is gone (the item is dropped).
  bool send(T item) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->weight.fetch_add(ChannelWeight<T>::of(item), std::memory_order_relaxed);
      shared_->queue.push_back(std::move(item));
    }
    shared_->ready.notify_one();
    return true;
  }

  // One lock for a whole batch, so a burst costs the reader little.
  bool send_all(std::vector<T>&& items) const {
    if (items.empty()) return true;
    if (!queue_all(std::move(items))) return false;
    shared_->ready.notify_one();
    return true;
  }

  // Queues a batch without waking the receiver, for a sender that wakes it once for many
  // small batches; the sender must call `wake` soon after. A receiver already awake takes it.
  bool send_all_quietly(std::vector<T>&& items) const { return items.empty() || queue_all(std::move(items)); }
  void wake() const { shared_->ready.notify_one(); }

  // How much is queued and not yet taken by the receiver.
  std::size_t queued_weight() const { return shared_->weight.load(std::memory_order_acquire); }

  // Calls `fn` once, on the receiving thread (or here, if it already holds), when the queued
  // weight falls below `limit`. A later call replaces an armed one; `fn` runs under the
  // channel's lock, so it must only signal. `cancel_drain_call` guarantees it no longer runs.
  void call_when_below(std::size_t limit, std::function<void()> fn) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->weight.load(std::memory_order_acquire) < limit || !shared_->receiver_alive) {
      shared_->drain_armed.store(false);
      shared_->on_drain = {};
      fn();
      return;
    }
    shared_->on_drain = std::move(fn);
    shared_->drain_limit.store(limit);
    shared_->drain_armed.store(true, std::memory_order_release);
  }
  void cancel_drain_call() const {
    std::lock_guard lock(shared_->mutex);
    shared_->drain_armed.store(false);
    shared_->on_drain = {};
  }

 private:
  bool queue_all(std::vector<T>&& items) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      std::size_t w = 0;
      for (auto& item : items) {
        w += ChannelWeight<T>::of(item);
        shared_->queue.push_back(std::move(item));
      }
      shared_->weight.fetch_add(w, std::memory_order_relaxed);
    }
    items.clear();
    return true;
  }

  void release() noexcept {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
    shared_->weight.store(0);
    // Nobody will drain any more: release whoever waits for it.
    if (shared_->drain_armed.exchange(false) && shared_->on_drain) shared_->on_drain();
    shared_->on_drain = {};
  }

  // Waits without a time-out for the next item; nullopt means the channel has ended.
  std::optional<T> receive() {
    if (local_.empty()) {
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
      if (shared_->queue.empty()) return std::nullopt;
      // Take everything queued at once: the senders then never contend with us per item.
      local_.swap(shared_->queue);
    }
    T item = std::move(local_.front());
    local_.pop_front();
    shared_->taken(ChannelWeight<T>::of(item));
    return item;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
  std::deque<T> local_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tallowby
