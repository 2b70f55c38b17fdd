// Burst throughput of the change pipeline: N files created (and written once each) in a watched
// tree, counted after classification at the emitter. inotifywait runs the same workload in the
// same run as the yardstick.
//
// Usage: pipeline_bench [N ...]   (default: 10000 100000)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "changes/change_thread.hpp"
#include "platform/watcher/inotify_watcher.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 16;
constexpr auto kQuiet = std::chrono::seconds(2);  // no delivery for this long: the burst is over

struct Figures {
  std::size_t delivered = 0;
  std::size_t overflows = 0;
  double burst_ms = 0;  // first to last file operation
  double lag_ms = 0;    // last file operation to last delivery
};

// Counts deliveries and remembers when the last one came.
struct Counter {
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> overflows{0};
  std::atomic<Clock::rep> last{0};
  void hit() {
    count.fetch_add(1, std::memory_order_relaxed);
    last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Waits until `expected` arrived or nothing came for a while.
  void settle(std::size_t expected) const {
    std::size_t seen = count.load();
    auto since = Clock::now();
    while (count.load() < expected) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (const auto now_seen = count.load(); now_seen != seen) {
        seen = now_seen;
        since = Clock::now();
      } else if (Clock::now() - since > kQuiet) {
        return;
      }
    }
  }
};

class CountingEmitter final : public tallowby::ChangeEmitter {
 public:
  explicit CountingEmitter(Counter& counter) : counter_(counter) {}
  bool emit(std::string_view, std::string) override {
    counter_.hit();
    return true;
  }

 private:
  Counter& counter_;
};

// Counts the "watch error: " lines the change thread writes.
class LineCounter : public std::stringbuf {
 public:
  explicit LineCounter(Counter& counter) : counter_(counter) {}
  int sync() override {
    if (str().find("overflow") != std::string::npos) counter_.overflows.fetch_add(1);
    str("");
    return 0;
  }

 private:
  Counter& counter_;
};

fs::path make_tree(const char* name) {
  const fs::path root = fs::temp_directory_path() / (std::string("tallowby-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (int f = 0; f < kFolders; ++f) fs::create_directories(root / ("d" + std::to_string(f)));
  return root;
}

// The workload: n files, each created and written once.
std::pair<Clock::time_point, Clock::time_point> create_files(const fs::path& root, std::size_t n) {
  const auto first = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path path = root / ("d" + std::to_string(i % kFolders)) / ("f" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, "x", 1) != 1) std::abort();
    ::close(fd);
  }
  return {first, Clock::now()};
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the workload and waits for its deliveries (two per file: the creation and the write).
Figures run_workload(const fs::path& root, std::size_t n, const Counter& counter) {
  const auto [first, last_op] = create_files(root, n);
  counter.settle(2 * n);
  Figures f;
  f.delivered = counter.count.load();
  f.burst_ms = ms(last_op - first);
  f.lag_ms = ms(Clock::time_point(Clock::duration(counter.last.load())) - last_op);
  return f;
}

Figures run_ours(std::size_t n) {
  const fs::path root = make_tree("ours");
  Counter counter;
  CountingEmitter emitter(counter);
  LineCounter lines(counter);
  std::ostream out(&lines);
  std::ostringstream err;
  auto [sink, changes] = tallowby::make_change_channel();
  std::thread loop = tallowby::start_change_thread(std::move(changes), {emitter, [] {}, out, err});
  {
    auto made = tallowby::make_inotify_watcher(std::move(sink));
    auto watcher = std::move(std::get<std::unique_ptr<tallowby::Watcher>>(made));
    if (!watcher->watch(root, tallowby::RecursiveMode::Recursive)) std::abort();
    Figures f = run_workload(root, n, counter);
    watcher.reset();
    loop.join();
    f.overflows = counter.overflows.load();
    fs::remove_all(root);
    return f;
  }
}

Figures run_inotifywait(std::size_t n) {
  const fs::path root = make_tree("inotifywait");
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  const std::string dir = root.string();
  const char* argv[] = {"inotifywait", "-m", "-r", "-e", "create,modify,delete,move,attrib", "--format", "%e %w%f",
                        dir.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "inotifywait", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "inotifywait not found (Debian package inotify-tools)\n");
    std::exit(1);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // It says "Watches established." on standard error once it is ready.
  std::string said;
  char buf[4096];
  while (said.find("Watches established") == std::string::npos) {
    const ssize_t got = ::read(err_pipe[0], buf, sizeof buf);
    if (got <= 0) std::abort();
    said.append(buf, static_cast<std::size_t>(got));
  }

  Counter counter;
  std::thread reader([&] {
    std::string pending;
    for (;;) {
      const ssize_t got = ::read(out_pipe[0], buf, sizeof buf);
      if (got <= 0) return;
      pending.append(buf, static_cast<std::size_t>(got));
      std::size_t start = 0, end = 0;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        if (pending.compare(start, 10, "Q_OVERFLOW") == 0) {
          counter.overflows.fetch_add(1);
        } else {
          counter.hit();
        }
        start = end + 1;
      }
      pending.erase(0, start);
    }
  });

  Figures f = run_workload(root, n, counter);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  reader.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  f.overflows = counter.overflows.load();
  fs::remove_all(root);
  return f;
}

void print(const char* who, std::size_t n, const Figures& f) {
  std::printf("%-12s files=%-7zu expected=%-7zu delivered=%-7zu lost=%-6zd overflow_reports=%zu burst=%.0fms lag=%.1fms\n",
              who, n, 2 * n, f.delivered, static_cast<std::ptrdiff_t>(2 * n) - static_cast<std::ptrdiff_t>(f.delivered),
              f.overflows, f.burst_ms, f.lag_ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000};
  for (const std::size_t n : sizes) {
    const Figures ours = run_ours(n);
    const Figures theirs = run_inotifywait(n);
    print("tallowby", n, ours);
    print("inotifywait", n, theirs);
    std::printf("%-12s delivered=%.3f lag=%.2f (tallowby / inotifywait)\n\n", "ratio",
                theirs.delivered ? static_cast<double>(ours.delivered) / static_cast<double>(theirs.delivered) : 0.0,
                theirs.lag_ms > 0 ? ours.lag_ms / theirs.lag_ms : 0.0);
  }
  return 0;
}
