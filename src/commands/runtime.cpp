/*
 * Wraps an asio thread pool: WorkerPool posts each task straight to the pool, while FifoLock posts
 * through a strand made from that same pool's executor, so its tasks run one at a time, in posting
 * order, on the pool's threads. Every task is first wrapped by guarded, so an exception it throws
 * is printed to standard error instead of leaving the worker.
 */
#include "commands/runtime.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <exception>
#include <utility>

namespace tallowby {
namespace {

// An exception leaving a worker would end the process; report it and keep the worker.
auto guarded(Task task) {
  return [task = std::move(task)]() noexcept {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "worker task failed: unknown exception\n");
    }
  };
}

}  // namespace

struct WorkerPool::Impl {
  // A request for zero threads still gets one worker, so posted tasks always have a thread to run
  // them.
  explicit Impl(unsigned threads) : pool(threads == 0 ? 1 : threads) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(unsigned threads) : impl_(std::make_unique<Impl>(threads)) {}
WorkerPool::~WorkerPool() { impl_->pool.join(); }
void WorkerPool::post(Task task) { asio::post(impl_->pool, guarded(std::move(task))); }
void WorkerPool::join() { impl_->pool.join(); }

struct FifoLock::Impl {
  explicit Impl(WorkerPool& pool) : strand(asio::make_strand(pool.impl_->pool.get_executor())) {}
  asio::strand<asio::thread_pool::executor_type> strand;
};

FifoLock::FifoLock(WorkerPool& pool) : impl_(std::make_unique<Impl>(pool)) {}
FifoLock::~FifoLock() = default;
void FifoLock::post(Task task) { asio::post(impl_->strand, guarded(std::move(task))); }

}  // namespace tallowby
