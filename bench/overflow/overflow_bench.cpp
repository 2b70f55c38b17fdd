// Recovery from an overflow of the kernel's queue. The watcher is held while N files are made
// (far more than the queue holds), then let go: the queued reports arrive, then the overflow
// error, then the re-listing reports every file again. Measured from release to the last
// re-listed file: the time to the error, the longest silence between two reports, the total,
// the process's CPU time and how many overflows were reported (a second one means the queue
// went unread while re-listing). The peer is the same watcher re-listing in one piece.
// Repetitions alternate which side goes first; the summary gives min and median per side and
// the ratio sliced / one piece.
//
// Usage: overflow_bench [--reps R] [--files N ...]   (default: --reps 3 --files 50000 200000)

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/watcher/inotify_watcher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

struct Figures {
  double to_error = 0, longest_gap = 0, total = 0, cpu = 0;
  std::size_t overflows = 0, relisted = 0;
  bool complete = false;
};

Figures run_once(std::size_t files, bool sliced) {
  char pattern[] = "/tmp/tallowby-overflow-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  fs::create_directory(dir / "w");

  std::promise<void> made;
  std::shared_future<void> release = made.get_future().share();
  std::atomic<bool> hold{false};
  tallowby::InotifyOptions options;
  options.overflow_in_one_piece = !sliced;
  options.before_read = [&] {
    if (hold.exchange(false)) release.wait();
  };
  auto [sink, changes] = tallowby::make_change_channel();
  Figures figures;
  std::promise<void> done;
  Clock::time_point released{};
  std::atomic<bool> counting{false};
  std::thread receiver([&, changes = std::move(changes)]() mutable {
    Clock::time_point last{};
    bool after_error = false, told = false;
    while (auto item = changes.receive()) {
      if (!counting) continue;
      const auto now = Clock::now();
      figures.longest_gap = std::max(figures.longest_gap, ms(now - (last == Clock::time_point{} ? released : last)));
      last = now;
      if (std::holds_alternative<tallowby::WatchError>(*item)) {
        if (figures.overflows++ == 0) figures.to_error = ms(now - released);
        after_error = true;
      } else if (after_error && ++figures.relisted == files && !told) {
        figures.total = ms(now - released);
        figures.complete = true;
        told = true;
        done.set_value();
      }
    }
    if (!told) done.set_value();
  });
  {
    auto watcher = std::move(std::get<std::unique_ptr<tallowby::Watcher>>(
        tallowby::make_inotify_watcher(std::move(sink), std::move(options))));
    if (!watcher->watch(dir / "w", tallowby::RecursiveMode::Recursive)) std::abort();
    hold = true;
    for (std::size_t i = 0; i < files; ++i) {
      const int fd = ::open((dir / "w" / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    const double cpu_before = cpu_ms();
    released = Clock::now();
    counting = true;
    made.set_value();
    if (done.get_future().wait_for(std::chrono::seconds(300)) != std::future_status::ready) std::fprintf(stderr, "timed out\n");
    figures.cpu = cpu_ms() - cpu_before;
  }
  receiver.join();
  fs::remove_all(dir);
  return figures;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--files") == 0) {
      while (i + 1 < argc && argv[i + 1][0] != '-') sizes.push_back(std::strtoull(argv[++i], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {50000, 200000};
  for (const std::size_t files : sizes) {
    std::printf("%zu files made while the watcher was held\n", files);
    std::map<bool, std::vector<Figures>> all;
    for (int rep = 0; rep < reps; ++rep) {
      for (const bool sliced : rep % 2 == 0 ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
        const Figures f = run_once(files, sliced);
        std::printf("  %-9s rep %d  to-error=%.0fms longest-gap=%.0fms total=%.0fms cpu=%.0fms overflows=%zu relisted=%zu%s\n",
                    sliced ? "sliced" : "one-piece", rep, f.to_error, f.longest_gap, f.total, f.cpu, f.overflows,
                    f.relisted, f.complete ? "" : " INCOMPLETE");
        std::fflush(stdout);
        all[sliced].push_back(f);
      }
    }
    const auto column = [&](bool sliced, double Figures::*field) {
      std::vector<double> v;
      for (const auto& f : all[sliced]) v.push_back(f.*field);
      return v;
    };
    for (const auto& [name, field] : std::vector<std::pair<const char*, double Figures::*>>{
             {"to-error", &Figures::to_error}, {"longest-gap", &Figures::longest_gap}, {"total", &Figures::total},
             {"cpu", &Figures::cpu}}) {
      const auto s = column(true, field), o = column(false, field);
      std::printf("  %-12s sliced min %.0f median %.0f | one-piece min %.0f median %.0f | ratio (median) %.2f\n", name,
                  *std::min_element(s.begin(), s.end()), median(s), *std::min_element(o.begin(), o.end()), median(o),
                  median(o) > 0 ? median(s) / median(o) : 0.0);
    }
  }
  return 0;
}
