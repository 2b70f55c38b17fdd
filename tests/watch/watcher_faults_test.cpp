// Hard cases found by trying the watcher from outside: each once lost a subtree, a report or
// memory. They run against the real kernel in temp folders.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "platform/watcher/inotify_watcher.hpp"
#include "watch/watch_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::append;
using test::TempDir;
using test::touch;
using test::WatchRig;

// Holds the watcher before its next read until released, so a whole sequence of changes
// happens before it catches up.
class ReadGate {
 public:
  InotifyOptions options() {
    InotifyOptions o;
    o.before_read = [this] {
      if (armed_.exchange(false)) released_.wait();
    };
    return o;
  }
  void arm() { armed_ = true; }
  void release() { promise_.set_value(); }

 private:
  std::atomic<bool> armed_{false};
  std::promise<void> promise_;
  std::shared_future<void> released_ = promise_.get_future().share();
};

std::vector<std::string> lines_of(WatchRig& rig, const TempDir& dir) { return test::describe_items(rig.log->items(), dir.path()); }

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

void fence(WatchRig& rig, const TempDir& dir, const std::string& folder = "w") {
  touch(dir / folder / "zz-fence");
  ASSERT_TRUE(rig.wait_for_line("create " + folder + "/zz-fence", dir.path())) << "the fence never arrived";
}

// A build tool fills a temp folder and renames it into place, many times over.
TEST(WatcherFaults, FoldersMadeThenRenamedAtOnceAreWatched) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  constexpr int kPairs = 500;
  for (int i = 0; i < kPairs; ++i) {
    const auto tmp = dir / ("w/tmp" + std::to_string(i));
    fs::create_directory(tmp);
    touch(tmp / "a");
    fs::rename(tmp, dir / ("w/d" + std::to_string(i)));
  }
  for (int i = 0; i < kPairs; ++i) touch(dir / ("w/d" + std::to_string(i)) / "late");
  fence(rig, dir);
  const auto lines = lines_of(rig, dir);
  const std::multiset<std::string> seen(lines.begin(), lines.end());
  int missing = 0;
  for (int i = 0; i < kPairs; ++i) missing += seen.count("create w/d" + std::to_string(i) + "/late") == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0);
}

TEST(WatcherFaults, AFolderRenamedAndMadeAgainKeepsBothTrees) {
  TempDir dir;
  dir.mkdirs("w");
  ReadGate gate;
  WatchRig rig(gate.options());
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  gate.arm();
  fs::create_directory(dir / "w/N");
  fs::rename(dir / "w/N", dir / "w/M");
  fs::create_directory(dir / "w/N");
  gate.release();
  fence(rig, dir);
  touch(dir / "w/N/x");
  touch(dir / "w/M/y");
  fence(rig, dir, "w/N");
  const auto lines = lines_of(rig, dir);
  EXPECT_EQ(count_of(lines, "create w/N/x"), 1u);
  EXPECT_EQ(count_of(lines, "create w/M/y"), 1u);
  EXPECT_EQ(count_of(lines, "create w/M/x"), 0u);
}

TEST(WatcherFaults, AMoveInOverANameAScanReportedIsReported) {
  TempDir dir;
  dir.mkdirs("w");
  dir.mkdirs("out");
  dir.write("out/g");
  ReadGate gate;
  WatchRig rig(gate.options());
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  gate.arm();
  fs::create_directory(dir / "w/d");
  touch(dir / "w/d/f");
  gate.release();
  ASSERT_TRUE(rig.wait_for_line("create w/d/f", dir.path()));
  fs::rename(dir / "out/g", dir / "w/d/f");
  fence(rig, dir, "w/d");
  EXPECT_EQ(count_of(lines_of(rig, dir), "create w/d/f"), 2u);
}

// Other processes' reports may land between the two halves of a rename.
TEST(WatcherFaults, RenameHalvesPairUnderConcurrentActivity) {
  TempDir dir;
  constexpr int kFolders = 2000;
  dir.mkdirs("w/a");
  dir.mkdirs("w/b");
  dir.mkdirs("w/noise");
  for (int i = 0; i < kFolders; ++i) dir.mkdirs("w/a/d" + std::to_string(i));
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  // Bounded, so the kernel's queue cannot overflow however far the watcher falls behind.
  std::latch start(2);
  std::thread noise([&] {
    const int fd = ::open((dir / "w/noise/n").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    const int fd2 = ::open((dir / "w/noise/m").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    start.arrive_and_wait();
    for (int i = 0; i < 2 * kFolders; ++i) {
      [[maybe_unused]] auto a = ::write(fd, "x", 1);
      [[maybe_unused]] auto b = ::write(fd2, "x", 1);
    }
    ::close(fd);
    ::close(fd2);
  });
  start.arrive_and_wait();
  for (int i = 0; i < kFolders; ++i) {
    fs::rename(dir / ("w/a/d" + std::to_string(i)), dir / ("w/b/d" + std::to_string(i)));
  }
  noise.join();
  for (int i = 0; i < kFolders; ++i) touch(dir / ("w/b/d" + std::to_string(i)) / "late");
  fence(rig, dir);
  const auto lines = lines_of(rig, dir);
  const std::multiset<std::string> seen(lines.begin(), lines.end());
  int split = 0, lost = 0;
  for (int i = 0; i < kFolders; ++i) {
    const std::string n = std::to_string(i);
    if (seen.count("from w/a/d" + n) != 1 || seen.count("to w/b/d" + n) != 1) ++split;
    if (seen.count("create w/b/d" + n + "/late") == 0) ++lost;
  }
  EXPECT_EQ(split, 0);
  EXPECT_EQ(lost, 0);
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("error"))) << line;
}

std::size_t kernel_queue_limit() {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 16384;
  limit_file >> limit;
  return limit;
}

TEST(WatcherFaults, OverflowRecoveryLetsGoOfFoldersThatLeft) {
  TempDir dir;
  dir.mkdirs("w/sub");
  dir.mkdirs("w/stay");
  dir.mkdirs("out");
  ReadGate gate;
  WatchRig rig(gate.options());
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  gate.arm();
  const std::size_t limit = kernel_queue_limit();
  for (std::size_t i = 0; i < limit + 100; ++i) touch(dir / "w" / ("f" + std::to_string(i)));
  fs::rename(dir / "w/sub", dir / "out/sub");
  fs::rename(dir / "w/stay", dir / "w/moved");
  gate.release();
  ASSERT_TRUE(rig.log->wait_for([](const auto& items) {
    return std::any_of(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  }));
  touch(dir / "out/sub/x");
  touch(dir / "w/moved/y");
  // The error comes first; the re-listing it started goes on in slices after it.
  ASSERT_TRUE(inotify_wait_settled(*rig.watcher, std::chrono::seconds(60)));
  fence(rig, dir);
  const auto lines = lines_of(rig, dir);
  EXPECT_EQ(count_of(lines, "create w/sub/x"), 0u);
  EXPECT_EQ(count_of(lines, "create w/stay/y"), 0u);
  std::string folders;  // what was said of the folders, for a failure's message
  for (const auto& line : lines) {
    if (line.find("w/f") == std::string::npos) folders += line + "\n";
  }
  EXPECT_EQ(count_of(lines, "create w/moved/y"), 1u) << folders;
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("out/"))) << line;
}

// A path longer than the system allows inside a watched tree: said, with the path and the reason.
TEST(WatcherFaults, AFolderThatCannotBeWatchedIsReported) {
  TempDir dir;
  dir.mkdirs("w");
  // Built with *at calls, since the whole path is too long for one call.
  int fd = ::open((dir / "w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string part(200, 'p');
  std::string deep = (dir / "w").native();
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    deep += "/" + part;
  }
  ::close(fd);
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_TRUE(rig.log->wait_for([](const auto& items) {
    return std::any_of(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  }, std::chrono::seconds(3)));
  std::vector<WatchError> errors;
  for (const auto& item : rig.log->items()) {
    if (const auto* e = std::get_if<WatchError>(&item)) errors.push_back(*e);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(describe(errors[0]), ::testing::HasSubstr("too long"));
  ASSERT_FALSE(errors[0].paths.empty());
  EXPECT_GT(errors[0].paths[0].native().size(), 4000u);
  // Long paths defeat the usual removal; take the chain apart from the top down.
  std::error_code ec;
  std::string cur = (dir / "w").native();
  fs::path step = dir / "w";
  for (int i = 0; i < 12; ++i) step /= part;
  fs::rename(step, dir / "tail", ec);
  fs::remove_all(dir / "w", ec);
  fs::remove_all(dir / "tail", ec);
}

// With lnk -> other/sub, "base/lnk/../x" is other/x for the system; reports keep the given name.
TEST(WatcherFaults, DotDotIsResolvedByTheSystemNotByText) {
  TempDir dir;
  dir.mkdirs("base/x");
  dir.mkdirs("other/sub");
  dir.mkdirs("other/x");
  fs::create_directory_symlink(dir / "other/sub", dir / "base/lnk");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "base/lnk/../x", RecursiveMode::Recursive)));
  touch(dir / "base/x/wrong");
  touch(dir / "other/x/right");
  ASSERT_TRUE(rig.wait_for_line("create base/lnk/../x/right", dir.path()));
  EXPECT_EQ(lines_of(rig, dir), std::vector<std::string>{"create base/lnk/../x/right"});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A field of /proc/self/status, in KiB.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// The change thread stalls while a million changes happen: what waits stays under the cap,
// the loss is reported, and the memory goes back once the backlog is read.
TEST(WatcherFaults, AStalledConsumerKeepsMemoryUnderTheCap) {
  if (kSanitized) GTEST_SKIP() << "resident memory means little under a sanitizer";
  constexpr std::size_t kCap = 16u << 20;
  TempDir dir;
  dir.mkdirs("w");
  auto [sink, changes] = make_change_channel();
  std::promise<void> trimmed;
  InotifyOptions options;
  options.max_buffered_bytes = kCap;
  options.after_trim = [&, once = std::make_shared<std::once_flag>()] { std::call_once(*once, [&] { trimmed.set_value(); }); };
  auto made = make_inotify_watcher(std::move(sink), std::move(options));
  auto watcher = std::move(std::get<std::unique_ptr<Watcher>>(made));
  ASSERT_TRUE(static_cast<bool>(watcher->watch(dir / "w", RecursiveMode::Recursive)));

  { std::ofstream("/proc/self/clear_refs") << "5"; }  // restart the peak
  const long idle = status_kib("VmRSS");
  const int a = ::open((dir / "w/a").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  const int b = ::open((dir / "w/b").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  // Alternating files, so the kernel cannot fold consecutive reports into one.
  for (int i = 0; i < 500'000; ++i) {
    ASSERT_EQ(::pwrite(a, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(b, "x", 1, 0), 1);
  }
  ::close(a);
  ::close(b);
  const long peak = status_kib("VmHWM");

  // Read the whole backlog, and whatever follows, until the channel ends; a fence made after
  // each overflow report marks where the backlog ends.
  std::atomic<std::size_t> events{0}, overflows{0};
  std::promise<void> fence_seen;
  std::thread consumer([&, changes = std::move(changes)]() mutable {
    bool fenced = false;
    while (auto item = changes.receive()) {
      if (const auto* error = std::get_if<WatchError>(&*item)) {
        overflows += error->message.find("overflowed") != std::string::npos ? 1 : 0;
        touch(dir / "w/zz-fence");
        continue;
      }
      ++events;
      const auto& event = std::get<ChangeEvent>(*item);
      if (!fenced && event.paths.front() == dir / "w/zz-fence") {
        fenced = true;
        fence_seen.set_value();
      }
    }
  });
  const bool fenced = fence_seen.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(fenced);
  EXPECT_GE(overflows.load(), 1u);  // one for each time the kernel dropped reports
  EXPECT_GT(events.load(), 1000u);
  EXPECT_LT(events.load(), 500'000u);
  EXPECT_LT((peak - idle) * 1024, static_cast<long>(kCap)) << "peak " << peak << " KiB, idle " << idle << " KiB";
  EXPECT_EQ(trimmed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const long after = status_kib("VmRSS");
  EXPECT_LT(after - idle, 4 * 1024) << "after " << after << " KiB, idle " << idle << " KiB";
  watcher.reset();
  consumer.join();
}

TEST(WatcherFaults, AFailingWaitIsReportedAndTheWatcherSaysItStopped) {
  TempDir dir;
  dir.mkdirs("w");
  dir.mkdirs("v");
  std::atomic<bool> fail{false};
  InotifyOptions options;
  options.fail_wait = [&] { return fail.load() ? EBADF : 0; };
  WatchRig rig(std::move(options));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  fail = true;
  touch(dir / "w/x");  // wakes the watcher, whose wait now fails
  ASSERT_TRUE(rig.log->wait_for([](const auto& items) {
    return std::any_of(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  }));
  const WatchError error = std::get<WatchError>(rig.log->items().back());
  EXPECT_EQ(error.kind, WatchErrorKind::Io);
  EXPECT_THAT(error.message, ::testing::HasSubstr("stopped"));
  EXPECT_THAT(error.message, ::testing::HasSubstr(std::system_category().message(EBADF)));
  EXPECT_EQ(error.paths, std::vector<fs::path>{dir / "w"});
  EXPECT_FALSE(static_cast<bool>(rig.watcher->watch(dir / "v", RecursiveMode::Recursive)));
}

// Another subscription's report gets through while a big tree is still being walked.
TEST(WatcherFaults, ABigFirstWalkLetsOtherReportsThrough) {
  TempDir dir;
  dir.mkdirs("small");
  for (int i = 0; i < 2000; ++i) dir.mkdirs("big/d" + std::to_string(i / 50) + "/e" + std::to_string(i));
  std::atomic<WatchRig*> rig_ptr{nullptr};
  std::atomic<int> slices{0};
  std::atomic<bool> through{false};
  InotifyOptions options;
  options.walk_slice = std::chrono::microseconds(200);
  options.between_walk_slices = [&] {
    if (slices.fetch_add(1) != 0) return;
    touch(dir / "small/x");
    through = rig_ptr.load()->wait_for_line("create small/x", dir.path(), std::chrono::seconds(5));
  };
  WatchRig rig(std::move(options));
  rig_ptr = &rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "small", RecursiveMode::Recursive)));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "big", RecursiveMode::Recursive)));
  EXPECT_GT(slices.load(), 1);
  EXPECT_TRUE(through.load());
  touch(dir / "big/d39/e1999/y");
  EXPECT_TRUE(rig.wait_for_line("create big/d39/e1999/y", dir.path()));
}

// A big folder moved in is walked in slices on the watcher thread: another subscription's
// report gets through while the walk is still going.
TEST(WatcherFaults, ABigFolderMovedInLetsOtherReportsThrough) {
  TempDir dir;
  dir.mkdirs("small");
  dir.mkdirs("w");
  for (int i = 0; i < 2000; ++i) dir.mkdirs("out/big/d" + std::to_string(i / 50) + "/e" + std::to_string(i));
  std::atomic<bool> armed{false}, made_new{false};
  std::atomic<int> slices{0};
  std::atomic<WatchRig*> rig_ptr{nullptr};
  InotifyOptions options;
  options.walk_slice = std::chrono::microseconds(200);
  options.between_walk_slices = [&] {
    if (!armed) return;
    if (slices.fetch_add(1) == 0) touch(dir / "small/x");
    if (made_new) return;
    // Once the deepest folder has a watch but is not listed yet, a file made in it is reported
    // by the kernel first and then met by the listing: it must be reported once.
    const auto snapshot = inotify_snapshot(*rig_ptr.load()->watcher);
    const auto& folders = snapshot->trees.back().folders;
    if (std::find(folders.begin(), folders.end(), dir / "w/big/d0/e0/last") != folders.end()) {
      touch(dir / "w/big/d0/e0/last/new");
      made_new = true;
    }
  };
  WatchRig rig(std::move(options));
  rig_ptr = &rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "small", RecursiveMode::Recursive)));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_TRUE(inotify_wait_settled(*rig.watcher, std::chrono::seconds(5)));
  // Made after the watcher last saw its queue empty, so the walk reports it; it is on the
  // deepest level, which the walk lists last.
  test::wait_for_clock_tick();
  dir.mkdirs("out/big/d0/e0/last");
  touch(dir / "out/big/d0/e0/last/marker");
  armed = true;
  fs::rename(dir / "out/big", dir / "w/big");
  ASSERT_TRUE(rig.wait_for_line("create w/big/d0/e0/last/marker", dir.path()));
  ASSERT_TRUE(rig.wait_for_line("create small/x", dir.path()));
  fence(rig, dir);
  const auto lines = lines_of(rig, dir);
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("create small/x"), at("create w/big/d0/e0/last/marker")) << "the walk held the other report back";
  EXPECT_GT(slices.load(), 1);
  EXPECT_TRUE(made_new.load());
  EXPECT_EQ(count_of(lines, "create w/big/d0/e0/last/new"), 1u);
  // The whole tree is watched.
  touch(dir / "w/big/d39/e1999/y");
  EXPECT_TRUE(rig.wait_for_line("create w/big/d39/e1999/y", dir.path()));
}

// Mount namespaces keep the test's mounts to itself.
bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The watcher learns of a mount a moment after it happens; until then a change on it may go
// unseen. Makes a new file each try until one is reported.
bool reported_soon(WatchRig& rig, const TempDir& dir, const std::string& folder) {
  for (int i = 0; i < 40; ++i) {
    const std::string rel = folder + "/probe" + std::to_string(i);
    touch(dir / rel);
    if (rig.wait_for_line("create " + rel, dir.path(), std::chrono::milliseconds(250))) return true;
  }
  return false;
}

TEST(WatcherFaults, MountsOverWatchedFoldersAreWatched) {
  if (!enter_private_mount_namespace()) GTEST_SKIP() << "no private mount namespace here";
  TempDir dir;
  dir.mkdirs("w/m/under");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_EQ(::mount("tmpfs", (dir / "w/m").c_str(), "tmpfs", 0, "size=1m"), 0) << errno;
  fs::create_directory(dir / "w/m/on-mount");
  EXPECT_TRUE(reported_soon(rig, dir, "w/m/on-mount"));
  ASSERT_EQ(::umount((dir / "w/m").c_str()), 0) << errno;
  // The folder under the mount is visible again, and watched again.
  EXPECT_TRUE(reported_soon(rig, dir, "w/m/under"));
}

// A file system mounted over the watched folder itself, then unmounted from it: the watch
// follows what is visible at the folder's path, and the subscription lives on throughout.
TEST(WatcherFaults, AMountOverTheWatchedFolderItselfIsWatched) {
  if (!enter_private_mount_namespace()) GTEST_SKIP() << "no private mount namespace here";
  TempDir dir;
  dir.mkdirs("w/under");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_EQ(::mount("tmpfs", (dir / "w").c_str(), "tmpfs", 0, "size=1m"), 0) << errno;
  fs::create_directory(dir / "w/on-mount");
  EXPECT_TRUE(reported_soon(rig, dir, "w")) << "nothing on the mount was reported";
  EXPECT_TRUE(reported_soon(rig, dir, "w/on-mount")) << "a folder made on the mount is not watched";
  ASSERT_EQ(::umount((dir / "w").c_str()), 0) << errno;
  EXPECT_TRUE(reported_soon(rig, dir, "w/under")) << "the folder under the mount is not watched again";
  EXPECT_TRUE(reported_soon(rig, dir, "w"));
  ASSERT_TRUE(inotify_wait_settled(*rig.watcher, std::chrono::seconds(5)));
  const auto snapshot = inotify_snapshot(*rig.watcher);
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->trees.size(), 1u);
  EXPECT_EQ(snapshot->trees[0].folders, (std::vector<fs::path>{dir / "w", dir / "w/under"}));
  EXPECT_EQ(snapshot->watches, 2u) << "watches on what the mount took away were kept";
  EXPECT_EQ(count_of(lines_of(rig, dir), "remove w"), 0u) << "the subscription ended";
}

}  // namespace
}  // namespace tallowby
