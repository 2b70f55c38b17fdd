// The change pipeline beside `inotifywait -m -r` writing to a file, each in a process of its
// own so CPU time, context switches and peak memory are the watcher's alone. Workloads: N files
// created and written once, and folders made, filled and renamed into place (a build tool's
// temp folders) with a file made in each afterwards. Repetitions alternate which side goes
// first; the summary gives min and median per side and the ratio tallowby / inotifywait.
//
// Usage: pipeline_bench [--reps R] [--files N ...] [--renames P]
//        (default: --reps 3 --files 10000 100000 --renames 5000)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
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
constexpr auto kQuiet = std::chrono::seconds(3);  // nothing new for this long: the rest is lost
constexpr auto kPoll = std::chrono::milliseconds(5);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- the watching side of tallowby, run as a child: `pipeline_bench --serve DIR` ----
// Counts what the change thread emits and the reports of files named "late"; answers each
// byte on standard input with "count late overflows\n"; ends when standard input closes.

struct ServeCounts {
  std::atomic<std::size_t> count{0}, late{0}, overflows{0};
};

class CountingEmitter final : public tallowby::ChangeEmitter {
 public:
  explicit CountingEmitter(ServeCounts& counts) : counts_(counts) {}
  bool emit(std::string_view, std::string payload) override {
    counts_.count.fetch_add(1, std::memory_order_relaxed);
    // Only the creation of a late file: its write is reported too.
    if (payload.find("/late\"") != std::string::npos && payload.find("\"创建文件/文件夹\"") != std::string::npos) {
      counts_.late.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }

 private:
  ServeCounts& counts_;
};

class OverflowLines : public std::stringbuf {
 public:
  explicit OverflowLines(ServeCounts& counts) : counts_(counts) {}
  int sync() override {
    if (str().find("overflow") != std::string::npos) counts_.overflows.fetch_add(1);
    str("");
    return 0;
  }

 private:
  ServeCounts& counts_;
};

int serve(const char* dir) {
  ServeCounts counts;
  CountingEmitter emitter(counts);
  OverflowLines lines(counts);
  std::ostream out(&lines);
  std::ostringstream err;
  auto [sink, changes] = tallowby::make_change_channel();
  std::thread loop = tallowby::start_change_thread(std::move(changes), {emitter, [] {}, out, err});
  auto made = tallowby::make_inotify_watcher(std::move(sink));
  if (!std::holds_alternative<std::unique_ptr<tallowby::Watcher>>(made)) return 2;
  auto watcher = std::move(std::get<std::unique_ptr<tallowby::Watcher>>(made));
  if (!watcher->watch(dir, tallowby::RecursiveMode::Recursive)) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  char byte = 0;
  while (::read(0, &byte, 1) == 1) {
    std::printf("%zu %zu %zu\n", counts.count.load(), counts.late.load(), counts.overflows.load());
    std::fflush(stdout);
  }
  watcher.reset();
  loop.join();
  return 0;
}

// ---- the parent: workloads, the two watchers as children, figures ----

struct Workload {
  std::string name;
  std::size_t files = 0;  // files workload: created and written once each
  std::size_t pairs = 0;  // rename workload: temp folders filled and renamed, then "late" in each
  std::size_t expected() const { return files != 0 ? 2 * files : 0; }
};

struct Figures {
  std::size_t delivered = 0, late = 0, overflows = 0;
  double cpu_ms = 0;      // user + system of the watcher's process
  long switches = 0;      // voluntary + involuntary context switches
  long peak_kb = 0;       // peak resident memory of the watcher's process
  double burst_ms = 0;    // first to last file operation
  double settle_ms = 0;   // first file operation to the last delivery seen
};

fs::path make_tree(const char* side) {
  const fs::path root = fs::temp_directory_path() / (std::string("tallowby-bench-") + side + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (int f = 0; f < kFolders; ++f) fs::create_directories(root / ("d" + std::to_string(f)));
  return root;
}

void write_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, "x", 1) != 1) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Runs the workload; returns its first and last operation times.
std::pair<Clock::time_point, Clock::time_point> run_ops(const fs::path& root, const Workload& w) {
  const auto first = Clock::now();
  for (std::size_t i = 0; i < w.files; ++i) {
    write_file(root / ("d" + std::to_string(i % kFolders)) / ("f" + std::to_string(i)));
  }
  for (std::size_t i = 0; i < w.pairs; ++i) {
    const fs::path parent = root / ("d" + std::to_string(i % kFolders));
    const fs::path tmp = parent / (".tmp" + std::to_string(i));
    fs::create_directory(tmp);
    write_file(tmp / "a");
    fs::rename(tmp, parent / ("r" + std::to_string(i)));
  }
  for (std::size_t i = 0; i < w.pairs; ++i) {
    write_file(root / ("d" + std::to_string(i % kFolders)) / ("r" + std::to_string(i)) / "late");
  }
  return {first, Clock::now()};
}

// A child process with pipes to its standard input, output and error.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Child spawn(const std::vector<std::string>& args) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s%s\n", argv[0],
                 args[0] == "inotifywait" ? " (Debian package inotify-tools)" : "");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  return child;
}

// Reads from `fd` until `text` has come.
void await_text(int fd, const char* text) {
  std::string said;
  char buf[4096];
  while (said.find(text) == std::string::npos) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) {
      std::fprintf(stderr, "the watcher ended before saying \"%s\": %s\n", text, said.c_str());
      std::exit(1);
    }
    said.append(buf, static_cast<std::size_t>(got));
  }
}

// The child's own peak resident memory. Not ru_maxrss: a spawned child starts from the
// spawning process's memory, and the kernel keeps that peak across the exec.
long peak_kb(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// Ends the child and takes its resource use.
void reap(Child& child, Figures& f, bool terminate) {
  f.peak_kb = peak_kb(child.pid);
  if (terminate) ::kill(child.pid, SIGTERM);
  ::close(child.in);
  int status = 0;
  rusage use{};
  ::wait4(child.pid, &status, 0, &use);
  ::close(child.out);
  ::close(child.err);
  f.cpu_ms = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
             static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  f.switches = use.ru_nvcsw + use.ru_nivcsw;
}

// Polls `progress` (delivered, late) until everything expected came or nothing new for a while.
template <typename Progress>
void settle(const Workload& w, Clock::time_point first, Figures& f, Progress progress) {
  auto changed_at = Clock::now();
  std::pair<std::size_t, std::size_t> seen{0, 0};
  for (;;) {
    const auto now = progress();
    if (now != seen) {
      seen = now;
      changed_at = Clock::now();
    }
    const bool all = w.files != 0 ? seen.first >= w.expected() : seen.second >= w.pairs;
    if (all || Clock::now() - changed_at > kQuiet) break;
    std::this_thread::sleep_for(kPoll);
  }
  f.delivered = seen.first;
  f.late = seen.second;
  f.settle_ms = ms(changed_at - first);
}

Figures run_ours(const std::string& self, const Workload& w) {
  const fs::path root = make_tree("ours");
  Child child = spawn({self, "--serve", root.string()});
  await_text(child.out, "ready\n");
  FILE* replies = ::fdopen(::dup(child.out), "r");
  std::size_t overflows = 0;
  const auto ask = [&] {
    std::size_t count = 0, late = 0;
    if (::write(child.in, "?", 1) != 1 || std::fscanf(replies, "%zu %zu %zu", &count, &late, &overflows) != 3) {
      std::fprintf(stderr, "the watcher stopped answering\n");
      std::exit(1);
    }
    return std::pair{count, late};
  };
  Figures f;
  const auto [first, last] = run_ops(root, w);
  f.burst_ms = ms(last - first);
  settle(w, first, f, ask);
  f.overflows = overflows;
  std::fclose(replies);
  reap(child, f, false);
  fs::remove_all(root);
  return f;
}

Figures run_inotifywait(const Workload& w) {
  const fs::path root = make_tree("inotifywait");
  const fs::path log = root.string() + ".log";
  Child child = spawn({"inotifywait", "-m", "-r", "-o", log.string(), "-e", "create,modify,delete,move,attrib",
                       "--format", "%e %w%f", root.string()});
  // It says so on standard error once its watches are set.
  await_text(child.err, "Watches established");
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t lines = 0, late = 0, overflows = 0;
  std::string pending;
  const auto progress = [&] {
    char buf[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
    }
    std::size_t start = 0, end = 0;
    while ((end = pending.find('\n', start)) != std::string::npos) {
      const std::string_view line(pending.data() + start, end - start);
      if (line.starts_with("Q_OVERFLOW")) {
        ++overflows;
      } else {
        ++lines;
        if (line.ends_with("/late") && line.starts_with("CREATE")) ++late;
      }
      start = end + 1;
    }
    pending.erase(0, start);
    return std::pair{lines, late};
  };
  Figures f;
  const auto [first, last] = run_ops(root, w);
  f.burst_ms = ms(last - first);
  settle(w, first, f, progress);
  f.overflows = overflows;
  ::close(fd);
  reap(child, f, true);
  fs::remove(log);
  fs::remove_all(root);
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print_row(const char* who, int rep, const Figures& f) {
  std::printf("  %-11s rep %d  delivered=%-7zu late=%-5zu overflows=%zu cpu=%.0fms switches=%ld peak=%.1fMB burst=%.0fms settle=%.0fms\n",
              who, rep, f.delivered, f.late, f.overflows, f.cpu_ms, f.switches, static_cast<double>(f.peak_kb) / 1024.0,
              f.burst_ms, f.settle_ms);
}

void summarise(const std::vector<Figures>& ours, const std::vector<Figures>& theirs) {
  struct Metric {
    const char* name;
    double (*get)(const Figures&);
  };
  const Metric metrics[] = {
      {"delivered", [](const Figures& f) { return static_cast<double>(f.delivered); }},
      {"late seen", [](const Figures& f) { return static_cast<double>(f.late); }},
      {"cpu ms", [](const Figures& f) { return f.cpu_ms; }},
      {"switches", [](const Figures& f) { return static_cast<double>(f.switches); }},
      {"peak MB", [](const Figures& f) { return static_cast<double>(f.peak_kb) / 1024.0; }},
      {"burst ms", [](const Figures& f) { return f.burst_ms; }},
      {"settle ms", [](const Figures& f) { return f.settle_ms; }},
  };
  std::printf("  %-10s %12s %12s %12s %12s %9s %9s\n", "", "ours min", "ours median", "inw min", "inw median", "ratio min",
              "ratio med");
  for (const auto& m : metrics) {
    std::vector<double> a, b;
    for (const auto& f : ours) a.push_back(m.get(f));
    for (const auto& f : theirs) b.push_back(m.get(f));
    const double amin = *std::min_element(a.begin(), a.end()), bmin = *std::min_element(b.begin(), b.end());
    const double amed = median(a), bmed = median(b);
    std::printf("  %-10s %12.1f %12.1f %12.1f %12.1f %9.2f %9.2f\n", m.name, amin, amed, bmin, bmed,
                bmin > 0 ? amin / bmin : 0.0, bmed > 0 ? amed / bmed : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);
  int reps = 3;
  std::vector<std::size_t> files;
  std::size_t pairs = 5000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--renames" && i + 1 < argc) {
      pairs = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--files") {
      while (i + 1 < argc && argv[i + 1][0] != '-') files.push_back(std::strtoull(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--reps R] [--files N ...] [--renames P]\n", argv[0]);
      return 2;
    }
  }
  if (files.empty()) files = {10000, 100000};
  std::vector<Workload> workloads;
  for (const std::size_t n : files) workloads.push_back({std::to_string(n) + " files created and written", n, 0});
  if (pairs != 0) workloads.push_back({std::to_string(pairs) + " folders made, filled, renamed, then a file in each", 0, pairs});

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const Workload& w : workloads) {
    std::printf("%s (expected deliveries: %s, late files: %zu)\n", w.name.c_str(),
                w.expected() != 0 ? std::to_string(w.expected()).c_str() : "-", w.pairs);
    std::vector<Figures> ours, theirs;
    for (int rep = 0; rep < reps; ++rep) {
      // Alternate which side goes first, so warm caches favour neither.
      if (rep % 2 == 0) {
        ours.push_back(run_ours(self, w));
        theirs.push_back(run_inotifywait(w));
      } else {
        theirs.push_back(run_inotifywait(w));
        ours.push_back(run_ours(self, w));
      }
      print_row("tallowby", rep, ours.back());
      print_row("inotifywait", rep, theirs.back());
      std::fflush(stdout);
    }
    summarise(ours, theirs);
    std::printf("\n");
  }
  return 0;
}
