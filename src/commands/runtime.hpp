#pragma once
// The asynchronous runtime the commands run on: a pool of worker threads, and a lock that
// serves its waiters first come, first served without holding a worker while they wait.
// A task that throws is reported on standard error; the worker goes on with the next one.

#include <functional>
#include <memory>

namespace tallowby {

using Task = std::function<void()>;

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();  // finishes the queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);
  // Waits for every queued task to finish; no new task may be posted meanwhile.
  void join();

 private:
  friend class FifoLock;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tasks posted here run one at a time, in the order they were posted, on the pool's workers.
// A task waiting for its turn is only a queue entry: no thread blocks on it.
class FifoLock {
 public:
  explicit FifoLock(WorkerPool& pool);
  ~FifoLock();
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  void post(Task task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowby
