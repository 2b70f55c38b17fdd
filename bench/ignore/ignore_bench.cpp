// A project tree with a large node_modules, watched with the default ignore patterns and with
// none, in alternating order, each run in a fresh process: time to watch, kernel watches held,
// resident memory, and the CPU that a build-like burst of files inside node_modules costs.
//
//   ignore_bench [--reps R] [--files N] [--burst B] [--dir PARENT]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/watcher/inotify_watcher.hpp"

namespace fs = std::filesystem;
using namespace tallowby;
using Clock = std::chrono::steady_clock;

namespace {

// Each lib folder in node_modules gets up to this many files, so the default 100000 files need
// 2000 folders.
constexpr int kFilesPerFolder = 50;

// Creates an empty file. On failure it ends the calling process, which is the forked burst writer
// when called from measure.
void make_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// src/ with a little code, node_modules/ with `files` files in packages of kFilesPerFolder.
void make_tree(const fs::path& root, int files) {
  // Twenty module folders of ten files each give the 200 files in src that main's first line
  // reports.
  for (int i = 0; i < 20; ++i) {
    fs::create_directories(root / "src" / ("mod" + std::to_string(i)));
    for (int f = 0; f < 10; ++f) make_file(root / "src" / ("mod" + std::to_string(i)) / ("f" + std::to_string(f) + ".js"));
  }
  fs::create_directories(root / ".git/objects");
  // Here pkg counts lib folders, and pkg / 10 and pkg % 10 put ten libs in each pkg folder. With
  // 100000 files, pkg runs from 0 to 1999, giving pkg0 to pkg199, each with lib0 to lib9. The
  // inner loop stops at `files`, so the last folder may be partly filled.
  for (int made = 0, pkg = 0; made < files; ++pkg) {
    const fs::path dir = root / "node_modules" / ("pkg" + std::to_string(pkg / 10)) / ("lib" + std::to_string(pkg % 10));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerFolder && made < files; ++f, ++made) make_file(dir / ("m" + std::to_string(f) + ".js"));
  }
}

// Returns the process's user plus system CPU time in seconds. Seconds and microseconds are summed
// separately, so a microsecond sum above 1e6 still converts correctly.
double cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Returns a kB figure from /proc/self/status for a field given with its colon, such as "VmRSS:".
// It returns -1 if the file can't be opened or the field is absent.
long status_kb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) {
      // The + 1 steps past the character after the colon. strtol skips any further blanks and
      // stops at " kB".
      kb = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// Holds one run's results. run_child copies it byte for byte through a pipe, so it must hold only
// plain numbers.
struct Figures {
  double watch_ms = 0;
  double watch_cpu_ms = 0;
  long watches = 0;
  long rss_kb = 0;
  long peak_kb = 0;
  double burst_cpu_ms = 0;
  double burst_wall_ms = 0;
  long burst_events = 0;
};

// The child: watches, tells the parent, waits for the burst to be written, drains it.
Figures measure(const fs::path& root, bool ignore, int burst, int rep) {
  auto [sender, receiver] = make_change_channel();
  auto made = make_inotify_watcher(std::move(sender));
  auto watcher = std::move(std::get<std::unique_ptr<Watcher>>(made));
  // The patterns are installed before watch() is called, so they are in place for the whole
  // recursive setup.
  if (ignore) watcher->set_ignore_patterns(std::make_shared<const IgnorePatterns>(IgnorePatterns::defaults()));
  std::atomic<long> events{0};
  std::atomic<bool> fence{false};
  // The fence file is made in root, which keeps every run's files until main removes it. Naming
  // the fence by rep and side keeps one run's marker from matching another's.
  const std::string fence_name = "fence-" + std::to_string(rep) + (ignore ? "-i" : "-n");
  std::thread drain([&] {
    while (auto item = receiver.receive()) {
      if (const auto* event = std::get_if<ChangeEvent>(&*item)) {
        events.fetch_add(1, std::memory_order_relaxed);
        // The fence lies outside node_modules, so it is reported under either side.
        if (event->paths.front().filename() == fence_name) {
          fence = true;
          fence.notify_all();
        }
      }
    }
  });
  Figures out;
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  if (!watcher->watch(root, RecursiveMode::Recursive)) {
    std::fprintf(stderr, "watch failed\n");
    std::exit(1);
  }
  out.watch_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  out.watch_cpu_ms = (cpu_seconds() - cpu0) * 1000;
  // Kernel watches held right after the recursive watch; the figure is taken before any burst file
  // is made.
  out.watches = static_cast<long>(inotify_snapshot(*watcher)->watches);
  out.rss_kb = status_kb("VmRSS:");

  // The burst: written by a process of its own, so only the watcher's side is counted here.
  events = 0;
  const double cpu1 = cpu_seconds();
  const auto t1 = Clock::now();
  const pid_t writer = ::fork();
  if (writer == 0) {
    // Each run writes into its own new folder under node_modules/.cache, so every burst file is a
    // fresh creation.
    const fs::path dir = root / "node_modules/.cache" / ("burst-" + std::to_string(rep) + (ignore ? "-i" : "-n"));
    fs::create_directories(dir);
    for (int i = 0; i < burst; ++i) make_file(dir / ("o" + std::to_string(i)));
    // The fence is made last, so its report comes only after the writer has made every burst file.
    make_file(root / fence_name);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  // Blocks until the drain thread sets fence and calls notify_all.
  fence.wait(false);
  // Then gives the watcher up to 30 seconds through inotify_wait_settled before the burst figures
  // are taken.
  inotify_wait_settled(*watcher, std::chrono::seconds(30));
  out.burst_wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  out.burst_cpu_ms = (cpu_seconds() - cpu1) * 1000;
  out.burst_events = events.load();
  // VmHWM is this measuring process's peak resident memory since it started.
  out.peak_kb = status_kb("VmHWM:");
  // The drain thread leaves its loop only when receive() returns nothing, so the watcher, which
  // holds the sender, is released before the join.
  watcher.reset();
  drain.join();
  return out;
}

// Runs measure in a forked child, so each run starts with a new watcher and a fresh memory peak.
// The Figures come back as raw bytes over the pipe.
Figures run_child(const fs::path& root, bool ignore, int burst, int rep) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const Figures f = measure(root, ignore, burst, rep);
    [[maybe_unused]] const auto n = ::write(fds[1], &f, sizeof f);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  // A short read, as when the child died before writing, ends the whole benchmark.
  if (::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) {
    std::fprintf(stderr, "the measuring process failed\n");
    std::exit(1);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return f;
}

// Sorts a copy of the values. With an even count it averages the two middle values: {3, 1, 4, 2}
// gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3, files = 100000, burst = 50000;
  fs::path parent = fs::temp_directory_path();
  // Options are read in pairs: a trailing flag with no value is ignored, and an unknown flag is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--reps") reps = std::atoi(argv[i + 1]);
    else if (a == "--files") files = std::atoi(argv[i + 1]);
    else if (a == "--burst") burst = std::atoi(argv[i + 1]);
    else if (a == "--dir") parent = argv[i + 1];
  }
  // mkdtemp replaces XXXXXX in place, which is why the string's own buffer is passed.
  std::string templ = (parent / "tallowby-ignore-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return 1;
  const fs::path root = templ;
  std::printf("tree: %d files in node_modules (%d per folder), 200 in src; burst: %d files in node_modules; %d reps\n",
              files, kFilesPerFolder, burst, reps);
  make_tree(root, files);

  const char* names[2] = {"default patterns", "no patterns"};
  std::vector<Figures> all[2];
  for (int rep = 0; rep < reps; ++rep) {
    // Alternating order, so neither side always runs on a warmer cache.
    const int first = rep % 2;
    // Side 0 is the default patterns and side 1 is none. Even reps run side 0 first, odd reps side
    // 1 first.
    for (const int side : {first, 1 - first}) {
      const Figures f = run_child(root, side == 0, burst, rep);
      all[side].push_back(f);
      std::printf("rep %d %-16s watch %8.1f ms (cpu %7.1f ms)  watches %6ld  rss %7ld kB  peak %7ld kB  burst cpu %8.1f ms wall %8.1f ms events %ld\n",
                  rep, names[side], f.watch_ms, f.watch_cpu_ms, f.watches, f.rss_kb, f.peak_kb, f.burst_cpu_ms,
                  f.burst_wall_ms, f.burst_events);
    }
  }
  // Pairs a heading with a captureless lambda that turns one field into a double, so a single loop
  // prints every row.
  struct Column {
    const char* name;
    double (*get)(const Figures&);
  };
  const Column columns[] = {
      {"time to watch (ms)", [](const Figures& f) { return f.watch_ms; }},
      {"watch cpu (ms)", [](const Figures& f) { return f.watch_cpu_ms; }},
      {"watches held", [](const Figures& f) { return static_cast<double>(f.watches); }},
      {"rss after watch (kB)", [](const Figures& f) { return static_cast<double>(f.rss_kb); }},
      {"peak rss (kB)", [](const Figures& f) { return static_cast<double>(f.peak_kb); }},
      {"burst cpu (ms)", [](const Figures& f) { return f.burst_cpu_ms; }},
      {"burst wall (ms)", [](const Figures& f) { return f.burst_wall_ms; }},
      {"events delivered", [](const Figures& f) { return static_cast<double>(f.burst_events); }},
  };
  std::printf("\n| figure | default patterns min | median | no patterns min | median | ratio of medians (default / none) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const Column& c : columns) {
    std::vector<double> v[2];
    for (int side = 0; side < 2; ++side) {
      for (const Figures& f : all[side]) v[side].push_back(c.get(f));
    }
    const double m0 = median(v[0]), m1 = median(v[1]);
    // The ratio is the default-patterns median over the no-patterns median, or 0 when the latter
    // is zero.
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.3f |\n", c.name, *std::min_element(v[0].begin(), v[0].end()), m0,
                *std::min_element(v[1].begin(), v[1].end()), m1, m1 != 0 ? m0 / m1 : 0.0);
  }
  // Removes the whole tree, including every run's burst folders and fence files.
  fs::remove_all(root);
  return 0;
}
