#include "platform/watcher/inotify_watcher.hpp"

#include "platform/watcher/inotify/ancestors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tallowby {
namespace {

constexpr std::uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// Folders inside a tree are watched only as folders and never through a link: no loops.
constexpr std::uint32_t kInnerFlags = IN_DONT_FOLLOW | IN_ONLYDIR;
// Both halves of a rename are queued within one system call; a "moved from" whose partner has
// not come this long after the queue was seen empty went out of every watched folder.
constexpr auto kMoveGrace = std::chrono::milliseconds(10);
constexpr std::size_t kReadBuffer = 64 * 1024;
// Longest a report waits in the channel for the change thread to be woken, in a burst.
constexpr auto kWakeEvery = std::chrono::milliseconds(2);
// Folders a walk lists in a slice however long they take: a thread that lost the processor
// mid-slice still finishes a small folder at once, in order with the reports around it.
constexpr int kSliceFloor = 16;
// After a backlog this large has drained, the memory it took is handed back to the system.
constexpr std::size_t kTrimAfter = 4u << 20;
constexpr std::size_t kTrimBelow = 256u << 10;

using Clock = std::chrono::steady_clock;
using SubId = std::uint64_t;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(int err) { return std::system_category().message(err); }

// The folder went away or was replaced by something else; the reports that follow say what.
bool vanished(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }
bool at_limit(int err) { return err == ENOSPC || err == ENOMEM; }

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_under(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

enum class SubMode {
  Tree,    // a folder with its subtree
  Folder,  // a folder alone
  File,    // one file, through its parent folder
};

struct Subscription {
  std::string key;        // the resolved path, as the user named it
  std::string prefix;     // what the root folder is reported as: the key, or a file's folder
  SubMode mode = SubMode::Tree;
  std::string file_name;  // File only
  int root_wd = -1;
  timespec started{};     // what changed before this was there when watching began
  bool unreadable = false;  // its root cannot be listed now, and the page was told
};

// Which entries a listing reports as created: none (a tree being watched as it is), all (a folder
// just made, so everything in it is new), or those changed since a time (a folder that arrived
// by a move brings old content along; what was made or moved into it since is new).
struct Listing {
  enum class Mode { None, All, Since } mode = Mode::None;
  timespec since{};

  static Listing none() { return {}; }
  static Listing all() { return {Mode::All, {}}; }
  static Listing changed_since(timespec t) { return {Mode::Since, t}; }
  bool reports() const { return mode != Mode::None; }
};

// One watched folder, known by its watch (one per inode); its path follows from its parent.
struct Node {
  int wd = -1;
  int parent = -1;        // -1: a subscription's root, or a folder whose place is unknown
  bool placed = true;     // false: moved or displaced to where no report has told us yet
  std::string name;       // its name in the parent
  std::string root_path;  // where a root lives
  dev_t dev = 0;
  ino_t ino = 0;
  std::unordered_map<std::string, int> children;
  std::vector<SubId> subs;
  std::string path_cache;
  std::uint64_t path_gen = 0;
  bool path_known = false;
  // Names a listing reported, until the kernel's reports queued before that listing are read:
  // the kernel's report of the same entry is then not passed on twice.
  std::unordered_set<std::string> scanned;
  std::uint64_t visit = 0;
  // A listing that could not happen (the folder moved on first): due wherever it turns up.
  std::optional<Listing> unlisted;
  // Until its first listing by a walk in slices, names the kernel's reports already told of:
  // the listing, which may come slices later, does not report them again.
  bool listed = false;
  std::unordered_set<std::string> told;
};

struct PendingMove {
  std::uint32_t cookie;
  int from_wd;
  std::string name;
  bool is_dir;
  std::chrono::steady_clock::time_point read_at;
};

bool at_or_after(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A walk over folders, one listing at a time so it can pause between slices.
struct Walk {
  // The listing under way of the folder at the front of `to_list`.
  struct Open {
    std::string folder;
    std::unique_ptr<DIR, DirCloser> dir;
  };
  std::optional<Open> open;
  std::vector<SubId> ids;
  Listing listing;
  bool refresh = false;  // list folders already known too (a resync)
  std::uint64_t visit = 0;
  int follow_wd = -1;    // the root named by the user, which may be reached through a link
  std::deque<int> to_list;
  bool limit_hit = false;
  bool report_limit = true;  // a first walk fails the watch instead
  // A re-listing after an overflow: the folders of this tree it does not meet left it while
  // reports were lost, which it says once it is done.
  std::optional<std::uint64_t> recrawl;
  std::vector<int> before;  // the tree's folders when the re-listing began
  // Folders found away from their label when it began, with that label: until the listing
  // places them again, nothing is reported under a path they no longer have.
  std::map<int, std::pair<int, std::string>> displaced;
};

// A folder as mountinfo names it: octal escapes for space, tab, newline and backslash.
std::string unescape_mount_path(std::string_view text) {
  const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::set<std::string> read_mount_points(int fd) {
  std::set<std::string> points;
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return points;
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // id parent major:minor root mount-point ...
    std::size_t field = 0, pos = 0;
    while (field < 4 && pos != std::string_view::npos) {
      pos = line.find(' ', pos);
      if (pos != std::string_view::npos) ++pos;
      ++field;
    }
    if (pos != std::string_view::npos) {
      const std::size_t stop = line.find(' ', pos);
      points.insert(unescape_mount_path(line.substr(pos, stop == std::string_view::npos ? line.npos : stop - pos)));
    }
    start = end + 1;
  }
  return points;
}

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(Fd inotify, Fd wake, Fd drained, Fd marker, Fd epoll, ChangeSender sink, InotifyOptions options)
      : inotify_(std::move(inotify)),
        wake_(std::move(wake)),
        drained_(std::move(drained)),
        marker_(std::move(marker)),
        marker_path_("/proc/self/fd/" + std::to_string(marker_.get())),
        mountinfo_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)),
        epoll_(std::move(epoll)),
        sink_(std::move(sink)),
        options_(std::move(options)) {
    mount_points_ = read_mount_points(mountinfo_.get());
    // Registered once: a wait then costs the kernel no per-call setup, which a burst of small
    // reads would pay on every wake.
    watch_fd(EPOLL_CTL_ADD, wake_, EPOLLIN, kWakeSlot);
    watch_fd(EPOLL_CTL_ADD, drained_, EPOLLIN, kDrainedSlot);
    watch_fd(EPOLL_CTL_ADD, inotify_, EPOLLIN, kInotifySlot);
    if (mountinfo_.get() >= 0) watch_fd(EPOLL_CTL_ADD, mountinfo_, EPOLLPRI, kMountsSlot);
    watch_fd(EPOLL_CTL_ADD, ancestors_.fd(), EPOLLIN, kAncestorSlot);
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    sink_.cancel_drain_call();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

  WatchResult watch(const std::filesystem::path& path, RecursiveMode mode) override {
    const std::string& raw = path.native();
    // A NUL would cut the path short at the system call and watch some other folder.
    if (raw.find('\0') != std::string::npos) return WatchError{WatchErrorKind::PathNotFound, "", {path}};
    const auto resolved = resolve_watch_path(path);
    if (!resolved) return WatchError{WatchErrorKind::Io, "the current folder cannot be read", {path}};
    const std::string key = resolved->native();
    struct stat meta {};
    if (key.empty() || ::stat(key.c_str(), &meta) != 0) return WatchError{WatchErrorKind::PathNotFound, "", {path}};

    std::vector<ChangeItem> out;
    std::unique_lock lock(tree_mutex_);
    if (stopped_) return WatchError{WatchErrorKind::Io, "the watcher has stopped", {path}};
    const SubId id = next_sub_++;
    Subscription& sub = subs_[id];
    sub.key = key;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &sub.started);
    if (S_ISDIR(meta.st_mode)) {
      sub.mode = mode == RecursiveMode::Recursive ? SubMode::Tree : SubMode::Folder;
      sub.prefix = key;
    } else {
      sub.mode = SubMode::File;
      sub.file_name = resolved->filename().native();
      sub.prefix = resolved->parent_path().native();
    }
    const int wd = add_watch(sub.prefix, false);
    if (wd < 0) {
      const int err = errno;
      subs_.erase(id);
      if (at_limit(err)) return WatchError{WatchErrorKind::MaxFilesWatch, "", {path}};
      return WatchError{WatchErrorKind::Io, errno_text(err), {path}};
    }
    sub.root_wd = wd;
    Node& root = attach_root(wd, sub.prefix, id);

    bool limit_hit = false;
    if (sub.mode == SubMode::Tree) {
      Walk walk;
      walk.ids = {id};
      walk.follow_wd = wd;
      walk.report_limit = false;
      walk.to_list.push_back(root.wd);
      // A big tree is walked in slices; between them the watcher thread reports for the others.
      for (;;) {
        const auto deadline = Clock::now() + options_.walk_slice;
        while (!walk.to_list.empty() && !walk.limit_hit) {
          step(walk, out, deadline);
          if (Clock::now() >= deadline) break;
        }
        if (walk.to_list.empty() || walk.limit_hit) break;
        lock.unlock();
        sink_.send_all(std::move(out));
        out.clear();
        if (options_.between_walk_slices) options_.between_walk_slices();
        lock.lock();
        if (!subs_.contains(id)) {
          // The folder went away meanwhile; what was reported about it stands.
          abandon_listing(walk);
          lock.unlock();
          sink_.send_all(std::move(out));
          return WatchError{WatchErrorKind::PathNotFound, "", {path}};
        }
      }
      limit_hit = walk.limit_hit;
    }
    if (limit_hit) {
      end_subscription(id, false, out);  // leaves no half-made subscription behind
      lock.unlock();
      sink_.send_all(std::move(out));
      return WatchError{WatchErrorKind::MaxFilesWatch, "", {path}};
    }
    // The new subscription replaces an earlier one of the same path only now, so a failed
    // watch leaves the old one running, and the watches they share are never dropped between.
    if (const auto old = sub_by_key_.find(key); old != sub_by_key_.end()) end_subscription(old->second, false, out);
    sub_by_key_[key] = id;
    ancestors_.follow(id, sub.prefix);
    lock.unlock();
    sink_.send_all(std::move(out));
    return WatchResult::ok();
  }

  WatchResult unwatch(const std::filesystem::path& path) override {
    if (path.native().find('\0') != std::string::npos) return WatchResult::ok();  // nothing is filed under it
    const auto resolved = resolve_watch_path(path);
    if (!resolved) return WatchError{WatchErrorKind::Io, "the current folder cannot be read", {path}};
    std::vector<ChangeItem> out;
    {
      std::lock_guard lock(tree_mutex_);
      if (const auto found = sub_by_key_.find(resolved->native()); found != sub_by_key_.end()) {
        end_subscription(found->second, false, out);
      }
    }
    return WatchResult::ok();
  }

  void set_ignore_patterns(SharedIgnorePatterns patterns) override {
    std::vector<ChangeItem> out;
    {
      std::lock_guard lock(tree_mutex_);
      if (stopped_) return;
      ignore_ = patterns && !patterns->empty() ? std::move(patterns) : nullptr;
      apply_ignore(out);
    }
    sink_.send_all(std::move(out));
  }

  std::optional<std::vector<std::filesystem::path>> watched_folders() override {
    std::lock_guard lock(tree_mutex_);
    std::vector<std::filesystem::path> out;
    for (const auto& [key, id] : sub_by_key_) out.emplace_back(key);
    return out;
  }

  WatcherSnapshot snapshot() {
    std::lock_guard lock(tree_mutex_);
    WatcherSnapshot snap;
    snap.watches = nodes_.size();
    for (const auto& [wd, node] : nodes_) snap.unplaced += node.placed ? 0 : 1;
    for (const auto& [id, sub] : subs_) {
      if (sub.mode != SubMode::Tree || !sub_by_key_.contains(sub.key)) continue;
      WatchedTree tree{sub.key, {}};
      for (auto& [wd, node] : nodes_) {
        if (std::find(node.subs.begin(), node.subs.end(), id) == node.subs.end()) continue;
        if (const auto p = sub_path(sub, node, {})) {
          tree.folders.emplace_back(*p);
        } else {
          tree.folders.emplace_back("?unplaced");
        }
      }
      std::sort(tree.folders.begin(), tree.folders.end());
      snap.trees.push_back(std::move(tree));
    }
    return snap;
  }

  bool wait_settled(std::chrono::milliseconds deadline) {
    std::unique_lock lock(tree_mutex_);
    return settled_cv_.wait_for(lock, deadline, [&] { return settled_ || stopped_; });
  }

 private:
  // ---- the watcher thread: drains the kernel queue and keeps the tree of watches ----

  void run() {
    std::vector<char> buffer(kReadBuffer);
    std::vector<ChangeItem> out;
    bool backlog = false;  // a large backlog waits; hand memory back after
    bool reading_paused = false;
    // In a burst the change thread is woken once per stretch, not once per read: each wake
    // costs both threads a switch, which a burst of small reads would pay thousands of times.
    Clock::time_point woke_at{};
    bool wake_owed = false;
    const auto deliver = [&] {
      if (out.empty()) return;
      const auto now = Clock::now();
      if (now - woke_at >= kWakeEvery) {
        sink_.send_all(std::move(out));
        woke_at = now;
        wake_owed = false;
      } else {
        sink_.send_all_quietly(std::move(out));
        wake_owed = true;
      }
      out.clear();
    };
    struct WakeOnExit {
      const ChangeSender& sink;
      ~WakeOnExit() { sink.wake(); }
    } wake_on_exit{sink_};
    for (;;) {
      const std::size_t queued = sink_.queued_weight();
      const bool paused = queued >= pause_at();
      if (queued >= kTrimAfter) backlog = true;
      if (paused) {
        sink_.call_when_below(options_.max_buffered_bytes / 2, [this] { signal(drained_); });
      } else if (backlog) {
        sink_.call_when_below(kTrimBelow, [this] { signal(drained_); });
      }
      int timeout = -1;
      if (wake_owed) {
        const auto left = woke_at + kWakeEvery - Clock::now();
        if (left <= Clock::duration::zero()) {
          sink_.wake();
          woke_at = Clock::now();
          wake_owed = false;
        } else {
          timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
      }
      bool walking = false;
      {
        std::lock_guard lock(tree_mutex_);
        walking = !walks_.empty() && !paused;
        if (walking) {
          timeout = 0;
        } else if (!pending_.empty()) {
          const auto left = pending_.front().read_at + kMoveGrace - Clock::now();
          const int moves = static_cast<int>(std::max<std::int64_t>(
              0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
          timeout = timeout < 0 ? moves : std::min(timeout, moves);
        }
      }
      if (paused != reading_paused) {
        watch_fd(EPOLL_CTL_MOD, inotify_, paused ? 0u : std::uint32_t{EPOLLIN}, kInotifySlot);
        reading_paused = paused;
      }
      // File times come from the coarse clock: what changes after this reads at least this.
      timespec polled_at{};
      ::clock_gettime(CLOCK_REALTIME_COARSE, &polled_at);
      epoll_event got[kSlots]{};
      int ready = ::epoll_wait(epoll_.get(), got, kSlots, timeout);
      struct {
        std::uint32_t revents = 0;
      } fds[kSlots];
      for (int i = 0; i < ready; ++i) fds[got[i].data.u32].revents = got[i].events;
      if (options_.fail_wait) {
        if (const int err = options_.fail_wait(); err != 0) {
          ready = -1;
          errno = err;
        }
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        stop_with(errno_text(errno));
        return;
      }
      if (fds[kWakeSlot].revents != 0) return;
      if (fds[kDrainedSlot].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(drained_.get(), &count, sizeof count);
        if (backlog && sink_.queued_weight() < kTrimBelow) {
          backlog = false;
          ::malloc_trim(0);
          if (options_.after_trim) options_.after_trim();
        }
      }
      if ((fds[kMountsSlot].revents & (EPOLLPRI | EPOLLERR)) != 0) {
        std::lock_guard lock(tree_mutex_);
        mounts_changed(out);
      }
      if (fds[kAncestorSlot].revents != 0) {
        std::lock_guard lock(tree_mutex_);
        follow_ancestors(out);
      }
      bool saw_empty = false;
      Clock::time_point empty_at{};
      timespec empty_since = polled_at;
      if (!paused && (fds[kInotifySlot].revents & EPOLLIN) != 0) {
        if (options_.before_read) options_.before_read();
        for (;;) {
          ::clock_gettime(CLOCK_REALTIME_COARSE, &empty_since);
          const ssize_t n = ::read(inotify_.get(), buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && errno == EAGAIN) {
            saw_empty = true;
            empty_at = Clock::now();
            break;
          }
          if (n <= 0) {
            stop_with(errno_text(n < 0 ? errno : EIO));
            sink_.send_all(std::move(out));
            return;
          }
          {
            std::lock_guard lock(tree_mutex_);
            // A folder above a root that moved before these reports were read moved before
            // they happened: they are reported at the root's new path.
            follow_ancestors(out);
            parse(buffer.data(), static_cast<std::size_t>(n), out);
            place_marker();
          }
          deliver();
          if (sink_.queued_weight() >= pause_at()) break;
          // A read stops only at an empty queue or at an event that does not fit: with room
          // left for the longest event, the queue was empty, and asking again costs a call.
          if (buffer.size() - static_cast<std::size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1) {
            saw_empty = true;
            empty_at = Clock::now();
            break;
          }
        }
      } else if (!paused && ready == 0) {
        saw_empty = true;  // the wait for a rename's partner ran out with nothing new
        empty_at = Clock::now();
      }
      {
        std::lock_guard lock(tree_mutex_);
        if (saw_empty) {
          quiet_since_ = empty_since;
          // The queue was empty well after these were read: their partners are not coming.
          while (!pending_.empty() && pending_.front().read_at + kMoveGrace <= empty_at) {
            PendingMove move = std::move(pending_.front());
            pending_.pop_front();
            moved_out(move, out);
          }
          // A re-listing under way places displaced folders again, or lets go of them itself.
          const bool relisting = std::any_of(walks_.begin(), walks_.end(), [](const Walk& w) { return w.recrawl.has_value(); });
          if (pending_.empty() && !detached_.empty() && !relisting) prune_detached(out);
          list_due(out);
        }
        place_marker();
        if (saw_empty && !(pending_.empty() && detached_.empty() && walks_.empty())) settled_ = false;
      }
      deliver();
      if (walking) {
        // What is on its way goes before a slice: an overflow's error is not held up by the
        // re-listing it started.
        if (wake_owed) {
          sink_.wake();
          woke_at = Clock::now();
          wake_owed = false;
        }
        {
          std::lock_guard lock(tree_mutex_);
          walk_slice(out);
          place_marker();
        }
        deliver();
        if (options_.between_walk_slices) options_.between_walk_slices();
      }
      // Settled only once what settling produced is on its way.
      if (saw_empty) {
        std::lock_guard lock(tree_mutex_);
        settled_ = pending_.empty() && detached_.empty() && walks_.empty();
        if (settled_) settled_cv_.notify_all();
      }
    }
  }

  enum Slot : std::uint32_t { kWakeSlot, kDrainedSlot, kInotifySlot, kMountsSlot, kAncestorSlot, kSlots };

  void watch_fd(int op, const Fd& fd, std::uint32_t events, Slot slot) { watch_fd(op, fd.get(), events, slot); }
  void watch_fd(int op, int fd, std::uint32_t events, Slot slot) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = slot;
    ::epoll_ctl(epoll_.get(), op, fd, &ev);
  }

  // Reading stops short of the cap by what one more read could add, and what the process needs
  // besides, so the whole stays under it.
  std::size_t pause_at() const { return options_.max_buffered_bytes - options_.max_buffered_bytes / 8; }

  static void signal(const Fd& fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd.get(), &one, sizeof one);
  }

  void stop_with(const std::string& reason) {
    std::vector<std::filesystem::path> keys;
    {
      std::lock_guard lock(tree_mutex_);
      stopped_ = true;
      for (const auto& [id, sub] : subs_) keys.emplace_back(sub.key);
      settled_cv_.notify_all();
    }
    sink_.send(WatchError{WatchErrorKind::Io, "the watcher stopped: " + reason, std::move(keys)});
  }

  void parse(const char* bytes, std::size_t size, std::vector<ChangeItem>& out) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
      inotify_event header{};
      std::memcpy(&header, bytes + offset, sizeof header);
      const char* name_start = bytes + offset + sizeof header;
      const std::string_view name(name_start, ::strnlen(name_start, header.len));
      handle(header, name, out);
      offset += sizeof header + header.len;
    }
  }

  void handle(const inotify_event& ev, std::string_view name, std::vector<ChangeItem>& out) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      overflowed(out);
      return;
    }
    if ((ev.mask & IN_IGNORED) != 0) {
      if (const auto marker = markers_.find(ev.wd); marker != markers_.end()) {
        marker_reached(marker->second);
        markers_.erase(marker);
        return;
      }
      watch_gone(ev.wd, out);
      return;
    }
    const auto found = nodes_.find(ev.wd);
    if (found == nodes_.end()) return;  // a watch we already let go of
    Node& node = found->second;
    if (name.empty()) {
      if ((ev.mask & IN_DELETE_SELF) != 0) {
        watch_gone(ev.wd, out);
      } else if ((ev.mask & IN_MOVE_SELF) != 0) {
        folder_moved(node, out);
      } else if ((ev.mask & IN_UNMOUNT) != 0) {
        unmounted(node, out);
      } else if ((ev.mask & IN_ATTRIB) != 0) {
        root_attrib(node.wd, out);
      }
      return;
    }
    // A folder whose place no report has told yet cannot name what changed in it: list it once
    // a report places it again.
    if (natural_ref(node) == nullptr && !tree_subs(node).empty()) defer_listing(node, arrived_listing(tree_subs(node)));
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    const bool names_change = (ev.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
    // The folder's lock is held across both halves of a rename, so a later change of names in
    // it proves that a "moved from" here has no partner still to come.
    if (names_change && !pending_.empty()) settle_moves_from(node.wd, ev.cookie, out);

    if ((ev.mask & IN_CREATE) != 0) {
      if (consume_scanned(node, name)) return;  // a listing reported it already
      emit(node, name, kinds::created, out, is_dir);
      tell(node, name);
      if (is_dir) settle_child(node.wd, name, Listing::all(), out);
    } else if ((ev.mask & IN_DELETE) != 0) {
      consume_scanned(node, name);
      emit(node, name, kinds::removed, out, is_dir);
      if (is_dir) child_left(node.wd, name);
    } else if ((ev.mask & IN_MODIFY) != 0) {
      emit(node, name, kinds::modified, out, is_dir, true);  // only a file's data is written
    } else if ((ev.mask & IN_ATTRIB) != 0) {
      emit(node, name, kinds::modified, out, is_dir);
    } else if ((ev.mask & IN_MOVED_FROM) != 0) {
      consume_scanned(node, name);
      pending_.push_back(PendingMove{ev.cookie, node.wd, std::string(name), is_dir, Clock::now()});
      settled_ = false;
    } else if ((ev.mask & IN_MOVED_TO) != 0) {
      const auto pair = std::find_if(pending_.begin(), pending_.end(), [&](const PendingMove& m) { return m.cookie == ev.cookie; });
      if (pair != pending_.end()) {
        PendingMove from = std::move(*pair);
        pending_.erase(pair);
        renamed(from, node.wd, name, out);
      } else {
        moved_in(node.wd, name, is_dir, out);
      }
    }
  }

  // ---- what each report means for the tree ----

  // True when a listing already reported `name`; that report stands for the kernel's. Nearly
  // every report meets an empty set, so that case costs no allocation.
  static bool consume_scanned(Node& node, std::string_view name) {
    return !node.scanned.empty() && node.scanned.erase(std::string(name)) != 0;
  }

  // Only a folder a walk in slices has yet to list keeps what it was told.
  void tell(Node& node, std::string_view name) {
    if (node.listed || (walks_.empty() && !listing_nodes_.contains(node.wd))) return;
    if (natural_ref(node) == nullptr) return;  // the report had no path to go out under
    if (node.told.empty()) told_nodes_.push_back(node.wd);
    node.told.emplace(name);
  }

  void settle_moves_from(int wd, std::uint32_t cookie, std::vector<ChangeItem>& out) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->from_wd == wd && it->cookie != cookie) {
        PendingMove move = std::move(*it);
        it = pending_.erase(it);
        moved_out(move, out);
      } else {
        ++it;
      }
    }
  }

  void moved_out(const PendingMove& move, std::vector<ChangeItem>& out) {
    const auto found = nodes_.find(move.from_wd);
    if (found == nodes_.end()) return;
    emit(found->second, move.name, kinds::removed, out, move.is_dir);
    if (move.is_dir) child_left(move.from_wd, move.name);
  }

  // A folder's entry `name` was deleted or moved away: its node, unless it is still there (the
  // name may already hold a newer folder that has it), has no known place now.
  void child_left(int parent_wd, std::string_view name) {
    Node* child = child_of(parent_wd, name);
    if (child != nullptr && !still_at(*child)) detach(*child);
  }

  void renamed(const PendingMove& from, int to_wd, std::string_view to_name, std::vector<ChangeItem>& out) {
    Node* from_node = find(from.from_wd);
    Node& to_node = nodes_.at(to_wd);
    // A subscription that cannot place the old name (its folder moved where no report has
    // told yet) sees only the arrival.
    auto from_subs = from_node ? subs_seeing(*from_node, from.name) : std::vector<SubId>{};
    std::erase_if(from_subs, [&](SubId id) {
      const auto path = sub_path(subs_.at(id), *from_node, from.name);
      return !path || hides(subs_.at(id), *path, from.is_dir);
    });
    auto to_subs = subs_seeing(to_node, to_name);
    std::erase_if(to_subs, [&](SubId id) {
      const auto path = sub_path(subs_.at(id), to_node, to_name);
      return path && hides(subs_.at(id), *path, from.is_dir);
    });
    const auto contains = [](const std::vector<SubId>& ids, SubId id) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    consume_scanned(to_node, to_name);
    tell(to_node, to_name);
    // A subscription that sees both names sees a rename. One that sees a single side sees the
    // entry leave or arrive, except a single file's, which sees its own name go or come.
    for (const SubId id : from_subs) {
      const Subscription& sub = subs_.at(id);
      const auto old_path = sub_path(sub, *from_node, from.name);
      if (contains(to_subs, id)) {
        if (auto new_path = sub_path(sub, to_node, to_name)) {
          out.emplace_back(ChangeEvent{kinds::renamed_from, {std::filesystem::path(*old_path)}});
          out.emplace_back(ChangeEvent{kinds::renamed_to, {std::filesystem::path(std::move(*new_path))}});
        }
      } else {
        out.emplace_back(ChangeEvent{sub.mode == SubMode::File ? kinds::renamed_from : kinds::removed,
                                     {std::filesystem::path(*old_path)}});
      }
    }
    for (const SubId id : to_subs) {
      if (contains(from_subs, id)) continue;
      const Subscription& sub = subs_.at(id);
      if (auto new_path = sub_path(sub, to_node, to_name)) {
        out.emplace_back(ChangeEvent{sub.mode == SubMode::File ? kinds::renamed_to : kinds::created,
                                     {std::filesystem::path(std::move(*new_path))}});
      }
    }
    if (!from.is_dir) return;

    Node* moved_node = from_node ? child_of(from_node->wd, from.name) : nullptr;
    // The old name may already hold a newer folder that has the node.
    const int moved = moved_node != nullptr && !still_at(*moved_node) ? moved_node->wd : -1;
    const auto detach_moved = [&](int except) {
      if (moved == except) return;
      if (Node* node = find(moved); node != nullptr && node->placed && !still_at(*node)) detach(*node);
    };
    const auto to_path = natural(to_node);
    if (tree_subs(to_node).empty() || !to_path) {
      detach_moved(-1);
      return;
    }
    if (skip_ignored(tree_subs(to_node), to_node, to_name)) {
      detach_moved(-1);
      return;
    }
    const std::string dest = join(*to_path, to_name);
    const int wd = add_watch(dest, true);
    if (wd < 0) {
      const int err = errno;
      if (!vanished(err)) watch_failed(dest, err, out);
      // Gone on already: trust the reports, which will say where it went next. When it is the
      // destination folder that moved on, its rename comes later: list it where that puts it.
      if (Node* node = find(moved)) {
        relabel(*node, to_wd, to_name, out);
      } else if (vanished(err) && !still_at(nodes_.at(to_wd))) {
        Node& here = nodes_.at(to_wd);
        defer_listing(here, arrived_listing(tree_subs(here)));
      }
      return;
    }
    if (Node* known = find(wd)) {
      relabel(*known, to_wd, to_name, out);
      detach_moved(wd);
      return;
    }
    detach_moved(-1);
    // A folder that moved within the trees without a watch (made and renamed before its report
    // was read): nothing in it was reported yet.
    const bool from_tree = from_node != nullptr && !tree_subs(*from_node).empty();
    new_folder(wd, to_wd, to_name, from_tree ? Listing::all() : arrived_listing(tree_subs(nodes_.at(to_wd))), out);
  }

  void moved_in(int wd, std::string_view name, bool is_dir, std::vector<ChangeItem>& out) {
    Node& node = nodes_.at(wd);
    if (consume_scanned(node, name)) return;
    emit(node, name, kinds::created, out, is_dir);
    tell(node, name);
    if (!is_dir) return;
    settle_child(wd, name, arrived_listing(tree_subs(node)), out);
  }

  // A folder that arrived by a move: what changed in it after the queue was last seen empty
  // may have changed after it arrived, unseen; older content came along with it.
  // What changed before a subscription began was there when it began, not new to it.
  Listing arrived_listing(const std::vector<SubId>& ids) const {
    timespec since = quiet_since_;
    bool first = true;
    for (const SubId id : ids) {
      const auto found = subs_.find(id);
      if (found == subs_.end()) continue;
      const timespec floor = at_or_after(found->second.started, quiet_since_) ? found->second.started : quiet_since_;
      if (first || at_or_after(since, floor)) since = floor;
      first = false;
    }
    return Listing::changed_since(since);
  }

  // Watches what is at parent/name now, whatever the report was about: a folder known by its
  // watch is relabelled, a new one walked.
  void settle_child(int parent_wd, std::string_view name, Listing listing, std::vector<ChangeItem>& out) {
    Node& parent = nodes_.at(parent_wd);
    if (tree_subs(parent).empty()) return;
    const auto parent_path = natural(parent);
    if (!parent_path) return;
    if (skip_ignored(tree_subs(parent), parent, name)) return;
    const std::string path = join(*parent_path, name);
    const int wd = add_watch(path, true);
    if (wd < 0) {
      const int err = errno;
      if (!vanished(err)) {
        watch_failed(path, err, out);
      } else if (Node* here = find(parent_wd); here != nullptr && !still_at(*here)) {
        // Its folder moved on first: list that folder again where the reports place it. What
        // came into it since the queue was last quiet is new there, the child among it.
        defer_listing(*here, arrived_listing(tree_subs(*here)));
      }
      return;
    }
    if (Node* known = find(wd)) {
      relabel(*known, parent_wd, name, out);
      return;
    }
    new_folder(wd, parent_wd, name, listing, out);
  }

  void new_folder(int wd, int parent_wd, std::string_view name, Listing listing, std::vector<ChangeItem>& out) {
    Node& parent = nodes_.at(parent_wd);
    Walk walk;
    walk.ids = tree_subs(parent);
    walk.listing = listing;
    Node& node = make_node(wd, parent_wd, name, walk.ids);
    walk.to_list.push_back(node.wd);
    queue_walk(std::move(walk), out);
  }

  void run_walk(Walk& walk, std::vector<ChangeItem>& out) {
    while (!walk.to_list.empty() && !walk.limit_hit) step(walk, out);
  }

  // A folder that arrived may hold a big tree: what one slice does not finish is walked in
  // further slices on the watcher thread, between reads of the kernel's queue, so reports of
  // other folders are not held up. A small folder is done at once, in order with the rest.
  void queue_walk(Walk walk, std::vector<ChangeItem>& out) {
    const auto deadline = Clock::now() + options_.walk_slice;
    for (int done = 0; !walk.to_list.empty() && !walk.limit_hit && (done < kSliceFloor || Clock::now() < deadline); ++done) {
      step(walk, out, deadline);
      if (walk.open) break;
    }
    if (walk.to_list.empty() || walk.limit_hit) return;
    walks_.push_back(std::move(walk));
    settled_ = false;
  }

  // Lists folders of the queued walks for one slice.
  void walk_slice(std::vector<ChangeItem>& out) {
    const auto deadline = Clock::now() + options_.walk_slice;
    while (!walks_.empty()) {
      Walk& walk = walks_.front();
      std::erase_if(walk.ids, [&](SubId id) { return !subs_.contains(id); });
      for (int done = 0; !walk.ids.empty() && !walk.to_list.empty() && !walk.limit_hit &&
                         (done < kSliceFloor || Clock::now() < deadline);
           ++done) {
        step(walk, out, deadline);
        if (walk.open) return;  // a big folder, to be listed on in the next slice
      }
      if (!walk.ids.empty() && !walk.to_list.empty() && !walk.limit_hit) return;
      Walk done = std::move(walk);
      walks_.pop_front();
      abandon_listing(done);
      if (done.recrawl && subs_.contains(*done.recrawl)) recrawl_done(done, out);
    }
    // No walk is left to list the folders that were told of names.
    for (const int wd : told_nodes_) {
      if (Node* node = find(wd)) node->told.clear();
    }
    told_nodes_.clear();
  }

  // Lists the folder at the front of a walk: reports what the walk reports, watches the folders
  // in it. A big folder is listed over several calls, each stopping at `deadline`: the folder
  // stays at the front, open, until its listing is done.
  void step(Walk& walk, std::vector<ChangeItem>& out, Clock::time_point deadline = Clock::time_point::max()) {
    const int wd = walk.to_list.front();
    if (!walk.open) {
      if (!open_listing(walk, out)) {
        walk.to_list.pop_front();
        return;
      }
    }
    Node* node = find(wd);
    if (node == nullptr) {
      finish_listing(walk);
      return;
    }
    const std::string folder = walk.open->folder;
    DIR* dir = walk.open->dir.get();
    const int fd = ::dirfd(dir);
    for (int read = 1;; ++read) {
      // Entries are many and cheap: the clock is read now and then, so a folder of a few
      // hundred is listed at once.
      if (read % 512 == 0 && Clock::now() >= deadline) return;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      bool report = walk.listing.mode == Listing::Mode::All;
      if (entry->d_type == DT_UNKNOWN || walk.listing.mode == Listing::Mode::Since) {
        struct statx meta {};
        if (::statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_CTIME, &meta) != 0) continue;
        is_dir = S_ISDIR(meta.stx_mode);
        if (walk.listing.mode == Listing::Mode::Since) {
          // A file's status change time moves with a creation, a rename into place and a write
          // alike. A folder's also moves whenever its content does: its birth tells more.
          const bool born = is_dir && (meta.stx_mask & STATX_BTIME) != 0;
          const statx_timestamp& t = born ? meta.stx_btime : meta.stx_ctime;
          report = at_or_after(timespec{t.tv_sec, t.tv_nsec}, walk.listing.since);
        }
      }
      node = find(wd);  // still there: nothing below erases it
      // Names the kernel's reports told of, before the listing began or while it was under way.
      if (report && !node->told.empty() && node->told.contains(std::string(name))) report = false;
      if (is_dir && skip_ignored(walk.ids, *node, name)) continue;
      if (report) {
        if (node->scanned.empty()) scanned_nodes_.push_back(wd);
        node->scanned.emplace(name);
      }
      if (!is_dir) {
        if (report) emit_for(walk.ids, *node, name, kinds::created, out, false);
        continue;
      }
      const std::string path = join(folder, name);
      const int child = add_watch(path, true);
      // A folder we watch elsewhere moved here where no report could tell: what it holds was
      // reported at the old place, so say it moved rather than that it was made.
      Node* known = child >= 0 ? find(child) : nullptr;
      // A folder a re-listing set aside as displaced was never said to be gone: it moved.
      const bool displaced = known != nullptr && !known->placed && walk.displaced.contains(child);
      if (walk.listing.reports() && known != nullptr && (known->placed || displaced) &&
          (known->parent != wd || known->name != name) && !is_ancestor(child, wd)) {
        emit_moved(walk.ids, *known, *node, name, out);
      } else if (walk.listing.reports() && known != nullptr && !known->placed && !is_ancestor(child, wd)) {
        // A folder we had lost track of, and said so: all of it is news here.
        emit_for(walk.ids, *node, name, kinds::created, out);
        defer_listing(*known, Listing::all());
      } else if (report) {
        emit_for(walk.ids, *node, name, kinds::created, out);
      }
      if (child < 0) {
        const int err = errno;
        if (at_limit(err)) {
          walk.limit_hit = true;
          if (walk.report_limit) watch_failed(path, err, out);
          break;
        }
        if (!vanished(err)) {
          watch_failed(path, err, out);
        } else if (Node* here = find(wd); here != nullptr && !still_at(*here)) {
          // The folder being listed moved on: list it again where the reports place it.
          defer_listing(*here, walk.listing);
          break;
        }
        continue;
      }
      attach_child(child, wd, name, walk);
    }
    finish_listing(walk);
  }

  // Opens the folder at the front of the walk for listing; false when it cannot be listed now.
  bool open_listing(Walk& walk, std::vector<ChangeItem>& out) {
    const int wd = walk.to_list.front();
    Node* node = find(wd);
    if (node == nullptr) return false;
    const auto known_path = natural(*node);
    if (!known_path) return false;
    // Inside a tree, a folder swapped for a link since its watch was set must not be listed.
    const bool follow = wd == walk.follow_wd;
    const int fd = ::open(known_path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      if (!vanished(errno)) watch_failed(*known_path, errno, out);
      defer_listing(*node, walk.listing);
      return false;
    }
    if (node->unlisted) {
      node->unlisted.reset();
      unlisted_.erase(wd);
    }
    struct stat self {};
    if (::fstat(fd, &self) == 0) {
      node->dev = self.st_dev;
      node->ino = self.st_ino;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return false;
    }
    // Until the listing is done, what the kernel tells of this folder is kept, so the listing
    // does not report it again.
    node->listed = false;
    walk.open.emplace(Walk::Open{*known_path, std::unique_ptr<DIR, DirCloser>(dir)});
    listing_nodes_.insert(wd);
    return true;
  }

  // A walk dropped with a listing under way (its subscriptions ended, a limit hit).
  void abandon_listing(Walk& walk) {
    if (!walk.open) return;
    const int wd = walk.to_list.front();
    walk.open.reset();
    listing_nodes_.erase(wd);
    if (Node* node = find(wd)) node->listed = true;
  }

  void finish_listing(Walk& walk) {
    const int wd = walk.to_list.front();
    walk.to_list.pop_front();
    walk.open.reset();
    listing_nodes_.erase(wd);
    if (Node* node = find(wd)) {
      node->listed = true;
      node->told.clear();
    }
  }

  void attach_child(int wd, int parent_wd, std::string_view name, Walk& walk) {
    Node* known = find(wd);
    if (known == nullptr) {
      Node& node = make_node(wd, parent_wd, name, walk.ids);
      node.visit = walk.visit;
      walk.to_list.push_back(wd);
      return;
    }
    if (is_ancestor(wd, parent_wd)) return;  // a folder inside itself, through a bind mount
    if (!known->placed || known->parent != parent_wd || known->name != name) move_label(*known, parent_wd, name);
    bool gained = false;
    for (const SubId id : walk.ids) {
      if (std::find(known->subs.begin(), known->subs.end(), id) == known->subs.end()) {
        known->subs.push_back(id);
        gained = true;
      }
    }
    if (walk.refresh ? known->visit != walk.visit : gained || known->unlisted.has_value()) {
      known->visit = walk.visit;
      walk.to_list.push_back(wd);
      // A re-listing covers all that changed since reports were lost: a listing due for what
      // came meanwhile would report it twice.
      if (walk.recrawl && known->unlisted && known->unlisted->mode != Listing::Mode::All) {
        known->unlisted.reset();
        unlisted_.erase(wd);
      }
    }
  }

  // The kernel moved `node` to parent/name: it and its subtree now report there, for the trees
  // that cover the new place.
  void relabel(Node& node, int parent_wd, std::string_view name, std::vector<ChangeItem>& out) {
    const int wd = node.wd;
    if (node.placed && node.parent == parent_wd && node.name == name) {
      list_due(out);
      return;
    }
    if (is_ancestor(wd, parent_wd)) return;
    // A folder we had lost track of was reported gone or went unreported: all of it is news.
    if (!node.placed) defer_listing(node, Listing::all());
    move_label(node, parent_wd, name);
    std::vector<SubId> want = tree_subs(nodes_.at(parent_wd));
    for (const auto& [id, sub] : subs_) {
      if (sub.root_wd == wd) want.push_back(id);
    }
    std::vector<SubId> lost, gained;
    for (const SubId id : node.subs) {
      if (std::find(want.begin(), want.end(), id) == want.end()) lost.push_back(id);
    }
    for (const SubId id : want) {
      if (std::find(node.subs.begin(), node.subs.end(), id) == node.subs.end()) gained.push_back(id);
    }
    check_roots_below(wd, out);
    if (!lost.empty()) strip_subtree(wd, lost);
    if (!gained.empty() && find(wd) != nullptr) {
      Walk walk;
      walk.ids = gained;
      walk.listing = arrived_listing(gained);
      for (const SubId id : gained) nodes_.at(wd).subs.push_back(id);
      walk.to_list.push_back(wd);
      queue_walk(std::move(walk), out);
    }
    list_due(out);
  }

  void defer_listing(Node& node, const Listing& listing) {
    if (!node.unlisted || listing.mode == Listing::Mode::All) node.unlisted = listing;
    unlisted_.insert(node.wd);
  }

  // Lists every folder whose listing was overtaken and that is now where its label says: a
  // rename of any folder above it may have just put it back in place.
  void list_due(std::vector<ChangeItem>& out) {
    if (unlisted_.empty()) return;
    const std::vector<int> due(unlisted_.begin(), unlisted_.end());
    for (const int wd : due) {
      Node* node = find(wd);
      if (node == nullptr || !node->unlisted) {
        unlisted_.erase(wd);
        continue;
      }
      if (!still_at(*node)) continue;
      Walk walk;
      walk.ids = tree_subs(*node);
      walk.listing = *node->unlisted;
      if (walk.ids.empty()) {
        node->unlisted.reset();
        unlisted_.erase(wd);
        continue;
      }
      // The folders below it may hold news of the same kind: they are listed too.
      walk.refresh = true;
      walk.visit = ++visit_gen_;
      node->visit = walk.visit;
      walk.to_list.push_back(wd);
      run_walk(walk, out);
    }
  }

  // Subscriptions whose root is in this subtree end once their root is no longer at their key.
  void check_roots_below(int wd, std::vector<ChangeItem>& out) {
    std::vector<SubId> ended;
    for (const auto& [id, sub] : subs_) {
      if (!is_ancestor(wd, sub.root_wd)) continue;
      const Node* root = find(sub.root_wd);
      struct stat meta {};
      if (root == nullptr || ::stat(sub.prefix.c_str(), &meta) != 0 || meta.st_ino != root->ino || meta.st_dev != root->dev) {
        ended.push_back(id);
      }
    }
    for (const SubId id : ended) end_subscription(id, true, out, FolderFate::MovedAway);
  }

  // The watch of `wd` ended (deleted, unmounted): subscriptions rooted there end with it.
  void watch_gone(int wd, std::vector<ChangeItem>& out) {
    if (find(wd) == nullptr) return;
    std::vector<SubId> rooted;
    for (const auto& [id, sub] : subs_) {
      if (sub.root_wd == wd) rooted.push_back(id);
    }
    for (const SubId id : rooted) end_subscription(id, true, out);
    drop_node(wd, false);
  }

  void folder_moved(Node& node, std::vector<ChangeItem>& out) {
    const int wd = node.wd;
    // Its "moved to" would have come before this: a pending "moved from" of it went out.
    for (auto it = pending_.begin(); it != pending_.end();) {
      const Node* child = it->is_dir ? child_of(it->from_wd, it->name) : nullptr;
      if (child != nullptr && child->wd == wd) {
        PendingMove move = std::move(*it);
        it = pending_.erase(it);
        moved_out(move, out);
      } else {
        ++it;
      }
    }
    if (find(wd) != nullptr) check_roots_below(wd, out);
  }

  void unmounted(Node& node, std::vector<ChangeItem>& out) {
    const int wd = node.wd;
    const dev_t dev = node.dev;
    // Unmounted from a subscription's root (or above it): what it covered is visible there again.
    std::vector<SubId> on_it;
    for (const auto& [id, sub] : subs_) {
      if (const Node* root = find(sub.root_wd); root != nullptr && root->dev == dev) on_it.push_back(id);
    }
    for (const SubId id : on_it) reroot(id, out);
    Node* still = find(wd);
    if (still == nullptr) return;
    const int parent = still->placed ? still->parent : -1;
    const std::string name = still->name;
    watch_gone(wd, out);
    // What the mount covered is visible again.
    if (parent >= 0 && find(parent) != nullptr) settle_child(parent, name, Listing::none(), out);
  }

  void mounts_changed(std::vector<ChangeItem>& out) {
    std::set<std::string> now = read_mount_points(mountinfo_.get());
    std::vector<std::string> changed;
    std::set_symmetric_difference(now.begin(), now.end(), mount_points_.begin(), mount_points_.end(),
                                  std::back_inserter(changed));
    mount_points_ = std::move(now);
    for (const std::string& point : changed) rescan_mount_point(point, out);
  }

  // Watches what is visible at `point` now, if it lies inside a tree or holds a subscription's root.
  void rescan_mount_point(const std::string& point, std::vector<ChangeItem>& out) {
    std::vector<SubId> covered;
    for (const auto& [id, sub] : subs_) {
      if (sub.prefix == point || is_under(sub.prefix, point)) covered.push_back(id);
    }
    for (const SubId id : covered) reroot(id, out);
    for (const auto& [id, sub] : subs_) {
      if (sub.mode != SubMode::Tree) continue;
      Node* root = find(sub.root_wd);
      if (root == nullptr) continue;
      const auto root_path = natural(*root);
      if (!root_path || !is_under(point, *root_path)) continue;
      int at = root->wd;
      std::string_view rest(point);
      rest.remove_prefix(root_path->size() + (*root_path == "/" ? 0 : 1));
      while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (slash == std::string_view::npos) {
          Node* old = child_of(at, part);
          settle_child(at, part, Listing::none(), out);
          Node* now = child_of(at, part);
          if (old != nullptr && old != now) detach(*old);
          return;
        }
        Node* next = child_of(at, part);
        if (next == nullptr) break;
        at = next->wd;
        rest.remove_prefix(slash + 1);
      }
    }
  }

  // What is visible at a subscription's root path is another folder now (a file system was
  // mounted over it or unmounted from it): the subscription follows what is visible. Where
  // nothing is, it keeps what it watches.
  void reroot(SubId id, std::vector<ChangeItem>& out) {
    const auto found = subs_.find(id);
    if (found == subs_.end()) return;
    Subscription& sub = found->second;
    struct stat meta {};
    if (::stat(sub.prefix.c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode)) return;
    const int old_root = sub.root_wd;
    if (const Node* root = find(old_root); root != nullptr && root->ino == meta.st_ino && root->dev == meta.st_dev) return;
    const int wd = add_watch(sub.prefix, false);
    if (wd < 0) {
      if (const int err = errno; !vanished(err)) watch_failed(sub.prefix, err, out);
      return;
    }
    if (wd == old_root) return;
    sub.root_wd = wd;
    attach_root(wd, sub.prefix, id);
    // What the mount hid (or took away) is no longer this subscription's.
    for (const int each : subtree_of(old_root)) {
      if (each != wd) strip_node(each, {id});
    }
    if (sub.mode != SubMode::Tree || find(wd) == nullptr) return;
    Walk walk;
    walk.ids = {id};
    walk.follow_wd = wd;
    walk.to_list.push_back(wd);
    queue_walk(std::move(walk), out);
  }

  // Folders above roots moved: a subscription they carried reports at its root's new path from
  // now on; one whose root went where no followed folder saw it arrive ends.
  void follow_ancestors(std::vector<ChangeItem>& out) {
    std::vector<inotify::AncestorMove> moves = ancestors_.drain();
    if (moves.empty()) return;
    const auto moved = [&moves](std::string path) {
      for (const auto& move : moves) {
        if (!path.empty()) path = inotify::moved_path(path, move);
      }
      return path;
    };
    // A folder above may have moved on since those reports were read. Its report was queued
    // before the rename returned, so it is read now rather than taken for a move out of sight.
    for (int round = 0; round < 64; ++round) {
      const bool unsettled = std::any_of(subs_.begin(), subs_.end(), [&](const auto& entry) {
        const std::string path = moved(entry.second.prefix);
        return path != entry.second.prefix && !root_is_at(entry.second, path) &&
               !root_is_at(entry.second, entry.second.prefix);
      });
      if (!unsettled) break;
      std::vector<inotify::AncestorMove> more = ancestors_.drain();
      if (more.empty()) break;
      moves.insert(moves.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    std::vector<SubId> ids;
    for (const auto& [id, sub] : subs_) ids.push_back(id);
    for (const SubId id : ids) {
      const auto found = subs_.find(id);
      if (found == subs_.end()) continue;
      const std::string path = moved(found->second.prefix);
      if (path == found->second.prefix) continue;
      if (root_is_at(found->second, path)) {
        relocate(id, path, out);
      } else if (!root_is_at(found->second, found->second.prefix)) {
        // A root named through a link stays where the link leads.
        end_subscription(id, true, out, FolderFate::MovedAway);
      }
    }
  }

  bool root_is_at(const Subscription& sub, const std::string& path) {
    const Node* root = find(sub.root_wd);
    struct stat meta {};
    return root != nullptr && !path.empty() && ::stat(path.c_str(), &meta) == 0 && meta.st_ino == root->ino &&
           meta.st_dev == root->dev;
  }

  void relocate(SubId id, const std::string& path, std::vector<ChangeItem>& out) {
    Subscription& sub = subs_.at(id);
    const std::string old_key = sub.key;
    sub.prefix = path;
    sub.key = sub.mode == SubMode::File ? join(path, sub.file_name) : path;
    if (const auto key = sub_by_key_.find(old_key); key != sub_by_key_.end() && key->second == id) sub_by_key_.erase(key);
    sub_by_key_.try_emplace(sub.key, id);
    if (Node* root = find(sub.root_wd); root != nullptr && root->parent < 0) root->root_path = path;
    ++layout_gen_;
    ancestors_.follow(id, path);
    out.emplace_back(WatchError{WatchErrorKind::Generic, "the watched folder moved to " + sub.key,
                                {std::filesystem::path(old_key)}, FolderFate::Moved, std::filesystem::path(sub.key)});
  }

  // A root's permissions changed. The page is told when it can no longer be listed (reports
  // of what is already watched go on); once it can again, what arrived meanwhile is watched.
  void root_attrib(int wd, std::vector<ChangeItem>& out) {
    std::vector<SubId> rooted;
    for (const auto& [id, sub] : subs_) {
      if (sub.root_wd == wd) rooted.push_back(id);
    }
    for (const SubId id : rooted) {
      Subscription& sub = subs_.at(id);
      const int fd = ::open(sub.prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int err = errno;
      if (fd >= 0) ::close(fd);
      const bool readable = fd >= 0 || vanished(err);
      if (readable != sub.unreadable) continue;
      sub.unreadable = !readable;
      if (!readable) {
        out.emplace_back(WatchError{WatchErrorKind::Io, errno_text(err), {std::filesystem::path(sub.key)},
                                    FolderFate::Unreadable});
        continue;
      }
      out.emplace_back(WatchError{WatchErrorKind::Generic, "the watched folder can be read again",
                                  {std::filesystem::path(sub.key)}, FolderFate::Readable});
      Node* root = find(wd);
      if (sub.mode != SubMode::Tree || root == nullptr) continue;
      Walk walk;
      walk.ids = {id};
      walk.follow_wd = wd;
      walk.to_list.push_back(wd);
      queue_walk(std::move(walk), out);
    }
  }

  // The kernel dropped reports. The error goes out at once; each tree is listed again in slices
  // between reads of the queue, like any big walk, so reports go on flowing and the queue keeps
  // being drained meanwhile.
  void overflowed(std::vector<ChangeItem>& out) {
    std::vector<std::filesystem::path> keys;
    for (const auto& [id, sub] : subs_) keys.emplace_back(sub.key);
    out.emplace_back(WatchError{WatchErrorKind::Generic,
                                "the system's event queue overflowed; some changes were not reported", keys});
    pending_.clear();
    // A re-listing still under way is overtaken: the new one covers what it had yet to do.
    std::erase_if(walks_, [this](Walk& walk) {
      if (!walk.recrawl) return false;
      abandon_listing(walk);
      return true;
    });
    // Reports were lost from some time after the queue was last seen empty.
    const timespec since = quiet_since_;
    const std::uint64_t visit = ++visit_gen_;
    std::vector<SubId> trees;
    for (const auto& [id, sub] : subs_) {
      if (sub.mode == SubMode::Tree) trees.push_back(id);
    }
    for (const SubId id : trees) {
      if (!subs_.contains(id)) continue;
      const Subscription& sub = subs_.at(id);
      const int wd = add_watch(sub.prefix, false);
      if (wd != sub.root_wd) {
        // Its root is gone or is another folder now.
        if (wd >= 0 && find(wd) == nullptr) ::inotify_rm_watch(inotify_.get(), wd);
        end_subscription(id, true, out);
        continue;
      }
      Walk walk;
      walk.ids = {id};
      walk.listing = Listing::changed_since(since);
      walk.refresh = true;
      walk.visit = visit;
      walk.follow_wd = wd;
      walk.recrawl = id;
      for (auto& [node_wd, node] : nodes_) {
        if (std::find(node.subs.begin(), node.subs.end(), id) == node.subs.end()) continue;
        walk.before.push_back(node_wd);
        // Until it is listed again, what the kernel tells of a folder is not listed twice.
        if (node.listed) {
          node.listed = false;
          node.told.clear();
        }
      }
      for (const int node_wd : walk.before) {
        Node* node = find(node_wd);
        if (node == nullptr || node_wd == wd || !node->placed || node->parent < 0 || still_at(*node)) continue;
        walk.displaced[node_wd] = {node->parent, node->name};
        detach(*node);
      }
      nodes_.at(wd).visit = visit;
      walk.to_list.push_back(wd);
      if (options_.overflow_in_one_piece) {
        run_walk(walk, out);
        recrawl_done(walk, out);
        continue;
      }
      walks_.push_back(std::move(walk));
      settled_ = false;
    }
  }

  // Folders of the tree that the re-listing did not meet and that are not where their label
  // says left it while reports were lost: the top of each such subtree is reported removed.
  void recrawl_done(const Walk& walk, std::vector<ChangeItem>& out) {
    const SubId id = *walk.recrawl;
    const Subscription& sub = subs_.at(id);
    std::vector<int> left;
    for (const int wd : walk.before) {
      Node* node = find(wd);
      if (node == nullptr || node->visit == walk.visit) continue;
      if (std::find(node->subs.begin(), node->subs.end(), id) == node->subs.end()) continue;
      // Reports read during the slices may have placed it anew; the disk decides.
      if (node->placed && still_at(*node)) continue;
      left.push_back(wd);
    }
    for (const int wd : left) {
      Node* node = find(wd);
      if (node == nullptr) continue;
      int parent_wd = node->placed ? node->parent : -1;
      std::string name = node->name;
      if (const auto label = walk.displaced.find(wd); label != walk.displaced.end()) {
        parent_wd = label->second.first;
        name = label->second.second;
      }
      Node* parent = parent_wd >= 0 ? find(parent_wd) : nullptr;
      if (parent != nullptr && parent->placed && std::find(left.begin(), left.end(), parent->wd) == left.end()) {
        if (const auto path = sub_path(sub, *parent, name)) {
          out.emplace_back(ChangeEvent{kinds::removed, {std::filesystem::path(*path)}});
        }
      }
    }
    for (const int wd : left) {
      if (find(wd) != nullptr) strip_node(wd, {id});
    }
  }

  // ---- markers: where in the kernel's queue a listing happened ----

  // A listing reported names; the kernel's reports of them may already be queued. A watch
  // added and removed at once queues its IN_IGNORED behind them: until that is read, a report
  // of a listed name is the listing's twin.
  void place_marker() {
    if (scanned_nodes_.empty()) return;
    const int wd = ::inotify_add_watch(inotify_.get(), marker_path_.c_str(), IN_ATTRIB);
    if (wd < 0 || ::inotify_rm_watch(inotify_.get(), wd) != 0) {
      marker_reached(std::move(scanned_nodes_));  // no marker: an early end only risks a twin
      scanned_nodes_.clear();
      return;
    }
    markers_[wd] = std::move(scanned_nodes_);
    scanned_nodes_.clear();
  }

  void marker_reached(const std::vector<int>& scanned) {
    for (const int wd : scanned) {
      if (Node* node = find(wd)) node->scanned.clear();
    }
  }

  // ---- the tree of watches ----

  Node* find(int wd) {
    const auto found = nodes_.find(wd);
    return found == nodes_.end() ? nullptr : &found->second;
  }

  Node* child_of(int parent_wd, std::string_view name) {
    Node* parent = find(parent_wd);
    if (parent == nullptr) return nullptr;
    const auto found = parent->children.find(std::string(name));
    return found == parent->children.end() ? nullptr : find(found->second);
  }

  // Whether the folder is still where its label says: the same inode under that name.
  bool still_at(Node& node) {
    const auto path = natural(node);
    if (!path) return false;
    struct stat meta {};
    if (node.ino == 0) {
      // Never listed (it moved on before its walk came): the kernel knows which watch the
      // folder under that name has.
      const int wd = ::inotify_add_watch(inotify_.get(), path->c_str(), kEventMask | kInnerFlags);
      if (wd >= 0 && wd != node.wd && find(wd) == nullptr) ::inotify_rm_watch(inotify_.get(), wd);
      if (wd != node.wd) return false;
      if (::lstat(path->c_str(), &meta) == 0) {
        node.ino = meta.st_ino;
        node.dev = meta.st_dev;
      }
      return true;
    }
    // A root may be reached through a link the user named; a folder inside a tree may not.
    const int got = node.parent < 0 ? ::stat(path->c_str(), &meta) : ::lstat(path->c_str(), &meta);
    return got == 0 && S_ISDIR(meta.st_mode) && meta.st_ino == node.ino && meta.st_dev == node.dev;
  }

  // True when `wd` is `below` or one of its ancestors.
  bool is_ancestor(int wd, int below) {
    for (int at = below, guard = 0; at >= 0 && guard < 100000; ++guard) {
      if (at == wd) return true;
      const Node* node = find(at);
      if (node == nullptr || !node->placed) return false;
      at = node->parent;
    }
    return false;
  }

  // The folder's path, derived from its parents and cached until any folder moves.
  std::optional<std::string> natural(Node& node) {
    if (const std::string* cached = natural_ref(node)) return *cached;
    return std::nullopt;
  }

  const std::string* natural_ref(Node& node, int depth = 0) {
    if (node.path_gen != layout_gen_) {
      node.path_gen = layout_gen_;
      node.path_known = false;
      if (!node.placed || depth > 4096) return nullptr;
      if (node.parent < 0) {
        node.path_cache = node.root_path;
        node.path_known = !node.root_path.empty();
      } else if (Node* parent = find(node.parent)) {
        if (const std::string* above = natural_ref(*parent, depth + 1)) {
          node.path_cache = join(*above, node.name);
          node.path_known = true;
        }
      }
    }
    return node.path_known ? &node.path_cache : nullptr;
  }

  // Where `sub` reports parent/name (or the folder itself when `name` is empty).
  std::optional<std::string> sub_path(const Subscription& sub, Node& node, std::string_view name) {
    const std::string* path = natural_ref(node);
    Node* root = find(sub.root_wd);
    if (path == nullptr || root == nullptr) return std::nullopt;
    const std::string* root_path = natural_ref(*root);
    if (root_path == nullptr) return std::nullopt;
    std::string base;
    if (*root_path == sub.prefix) {
      base = *path;
    } else if (*path == *root_path) {
      base = sub.prefix;
    } else if (is_under(*path, *root_path)) {
      base = sub.prefix + path->substr(root_path->size() == 1 ? 0 : root_path->size());
    } else {
      return std::nullopt;
    }
    if (name.empty()) return base;
    return join(base, name);
  }

  std::vector<SubId> subs_seeing(Node& node, std::string_view name) {
    std::vector<SubId> ids;
    for (const SubId id : node.subs) {
      const Subscription& sub = subs_.at(id);
      if (sub.mode == SubMode::File && name != sub.file_name) continue;
      ids.push_back(id);
    }
    return ids;
  }

  std::vector<SubId> tree_subs(const Node& node) const {
    std::vector<SubId> ids;
    for (const SubId id : node.subs) {
      if (subs_.at(id).mode == SubMode::Tree) ids.push_back(id);
    }
    return ids;
  }

  // One event per subscription that covers the entry.
  void emit(Node& node, std::string_view name, const ChangeKind& kind, std::vector<ChangeItem>& out,
            bool is_dir = false, bool content_written = false) {
    for (const SubId id : node.subs) {
      const Subscription& sub = subs_.at(id);
      if (sub.mode == SubMode::File && name != sub.file_name) continue;
      auto path = sub_path(sub, node, name);
      if (path && !hides(sub, *path, is_dir)) {
        out.emplace_back(ChangeEvent{kind, {std::filesystem::path(std::move(*path))}, content_written});
      }
    }
  }

  void emit_for(const std::vector<SubId>& ids, Node& node, std::string_view name, const ChangeKind& kind,
                std::vector<ChangeItem>& out, bool is_dir = true) {
    for (const SubId id : ids) {
      const auto found = subs_.find(id);
      if (found == subs_.end()) continue;
      auto path = sub_path(found->second, node, name);
      if (path && !hides(found->second, *path, is_dir)) out.emplace_back(ChangeEvent{kind, {std::filesystem::path(std::move(*path))}});
    }
  }

  void emit_moved(const std::vector<SubId>& ids, Node& moved, Node& parent, std::string_view name,
                  std::vector<ChangeItem>& out) {
    for (const SubId id : ids) {
      const auto found = subs_.find(id);
      if (found == subs_.end()) continue;
      auto new_path = sub_path(found->second, parent, name);
      if (!new_path || hides(found->second, *new_path, true)) continue;
      const bool both = std::find(moved.subs.begin(), moved.subs.end(), id) != moved.subs.end();
      auto old_path = both ? sub_path(found->second, moved, {}) : std::nullopt;
      if (old_path && hides(found->second, *old_path, true)) old_path.reset();
      if (old_path) {
        out.emplace_back(ChangeEvent{kinds::renamed_from, {std::filesystem::path(std::move(*old_path))}});
        out.emplace_back(ChangeEvent{kinds::renamed_to, {std::filesystem::path(std::move(*new_path))}});
      } else {
        out.emplace_back(ChangeEvent{kinds::created, {std::filesystem::path(std::move(*new_path))}});
      }
    }
  }

  // ---- ignore patterns ----

  // Whether `sub` keeps `path` (one of its own paths) out of its reports. A single file that
  // the user named is never ignored.
  bool hides(const Subscription& sub, std::string_view path, bool is_dir) const {
    if (!ignore_ || sub.mode == SubMode::File) return false;
    return ignore_->ignored(relative_below(sub.prefix, path), is_dir);
  }

  // True when every tree of `ids` that can place parent/name ignores that folder: it gets no
  // watch, and the folder is noted, so new patterns can take it back.
  bool skip_ignored(const std::vector<SubId>& ids, Node& parent, std::string_view name) {
    if (!ignore_) return false;
    bool any = false;
    for (const SubId id : ids) {
      const auto found = subs_.find(id);
      if (found == subs_.end() || found->second.mode != SubMode::Tree) continue;
      const auto path = sub_path(found->second, parent, name);
      if (!path) continue;
      if (!hides(found->second, *path, true)) return false;
      any = true;
    }
    if (any) skipped_in_.insert(parent.wd);
    return any;
  }

  // New patterns: folders now ignored let go of their watches; folders that had something
  // skipped are listed again, and what is no longer ignored there is watched (as it is: no
  // change is reported for what was already there).
  void apply_ignore(std::vector<ChangeItem>& out) {
    std::vector<std::pair<int, SubId>> hidden;
    for (auto& [wd, node] : nodes_) {
      for (const SubId id : node.subs) {
        const Subscription& sub = subs_.at(id);
        if (sub.mode != SubMode::Tree || sub.root_wd == wd) continue;
        if (const auto path = sub_path(sub, node, {}); path && hides(sub, *path, true)) hidden.emplace_back(wd, id);
      }
    }
    for (const auto& [wd, id] : hidden) strip_subtree(wd, {id});
    const std::vector<int> again(skipped_in_.begin(), skipped_in_.end());
    skipped_in_.clear();
    for (const int wd : again) {
      Node* node = find(wd);
      if (node == nullptr || tree_subs(*node).empty()) continue;
      Walk walk;
      walk.ids = tree_subs(*node);
      walk.follow_wd = node->parent < 0 ? wd : -1;
      walk.to_list.push_back(wd);
      run_walk(walk, out);
    }
  }

  // Reported once per folder: a folder that cannot be watched stays so until it changes.
  void watch_failed(const std::string& path, int err, std::vector<ChangeItem>& out) {
    if (!failed_paths_.insert(path).second) return;
    if (at_limit(err)) {
      out.emplace_back(WatchError{WatchErrorKind::MaxFilesWatch, "", {std::filesystem::path(path)}});
    } else {
      out.emplace_back(WatchError{WatchErrorKind::Io, errno_text(err), {std::filesystem::path(path)}});
    }
  }

  // A folder named by the user may be reached through a link; one found inside a tree may not.
  int add_watch(const std::string& path, bool inner) {
    if (options_.max_watches != 0 && nodes_.size() >= options_.max_watches) {
      // Our own cap: a folder already watched is found again; anything else is refused.
      const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kEventMask | (inner ? kInnerFlags : IN_ONLYDIR));
      if (wd < 0 || find(wd) != nullptr) return wd;
      ::inotify_rm_watch(inotify_.get(), wd);
      errno = ENOSPC;
      return -1;
    }
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kEventMask | (inner ? kInnerFlags : IN_ONLYDIR));
    if (wd >= 0 && !failed_paths_.empty()) failed_paths_.erase(path);
    return wd;
  }

  Node& attach_root(int wd, const std::string& path, SubId id) {
    auto [it, fresh] = nodes_.try_emplace(wd);
    Node& node = it->second;
    if (fresh) {
      node.wd = wd;
      node.root_path = path;
      node.path_gen = 0;
      struct stat meta {};
      if (::stat(path.c_str(), &meta) == 0) {
        node.dev = meta.st_dev;
        node.ino = meta.st_ino;
      }
    } else if (!node.placed) {
      node.placed = true;
      node.parent = -1;
      node.root_path = path;
      detached_.erase(wd);
      ++layout_gen_;
    }
    if (std::find(node.subs.begin(), node.subs.end(), id) == node.subs.end()) node.subs.push_back(id);
    return node;
  }

  Node& make_node(int wd, int parent_wd, std::string_view name, const std::vector<SubId>& ids) {
    Node& node = nodes_[wd];
    node.wd = wd;
    node.parent = parent_wd;
    node.name = std::string(name);
    node.subs = ids;
    Node& parent = nodes_.at(parent_wd);
    if (const auto old = parent.children.find(node.name); old != parent.children.end() && old->second != wd) {
      if (Node* displaced = find(old->second)) detach(*displaced);
    }
    nodes_.at(parent_wd).children[node.name] = wd;
    return node;
  }

  // Only the label: parent and name.
  void move_label(Node& node, int parent_wd, std::string_view name) {
    unlink_from_parent(node);
    Node& parent = nodes_.at(parent_wd);
    const std::string key(name);
    if (const auto old = parent.children.find(key); old != parent.children.end() && old->second != node.wd) {
      if (Node* displaced = find(old->second)) detach(*displaced);
    }
    node.parent = parent_wd;
    node.name = key;
    node.placed = true;
    nodes_.at(parent_wd).children[key] = node.wd;
    detached_.erase(node.wd);
    ++layout_gen_;
  }

  void unlink_from_parent(Node& node) {
    if (node.parent < 0) return;
    if (Node* parent = find(node.parent)) {
      const auto found = parent->children.find(node.name);
      if (found != parent->children.end() && found->second == node.wd) parent->children.erase(found);
    }
  }

  // Its place is unknown until a report settles it; if none does by the time all is quiet,
  // it is outside every tree.
  void detach(Node& node) {
    unlink_from_parent(node);
    node.parent = -1;
    node.placed = false;
    detached_.insert(node.wd);
    settled_ = false;
    ++layout_gen_;
  }

  void prune_detached(std::vector<ChangeItem>& out) {
    std::vector<int> roots(detached_.begin(), detached_.end());
    detached_.clear();
    for (const int wd : roots) {
      Node* node = find(wd);
      if (node == nullptr || node->placed) continue;
      check_roots_below_detached(wd, out);
      if (Node* again = find(wd); again != nullptr && !again->placed) drop_subtree(wd);
    }
  }

  // A subscription rooted inside a folder that left: ends, unless its root is still at its key.
  void check_roots_below_detached(int wd, std::vector<ChangeItem>& out) {
    std::vector<SubId> ended;
    for (auto& [id, sub] : subs_) {
      if (!in_subtree(wd, sub.root_wd)) continue;
      Node* root = find(sub.root_wd);
      struct stat meta {};
      if (root != nullptr && ::stat(sub.prefix.c_str(), &meta) == 0 && meta.st_ino == root->ino && meta.st_dev == root->dev) {
        // Still in place: it lives on as a root of its own.
        unlink_from_parent(*root);
        root->parent = -1;
        root->placed = true;
        root->root_path = sub.prefix;
        detached_.erase(root->wd);
        ++layout_gen_;
        std::vector<SubId> lost;
        for (const SubId other : root->subs) {
          if (subs_.at(other).root_wd != root->wd) lost.push_back(other);
        }
        if (!lost.empty()) strip_subtree(root->wd, lost);
      } else {
        ended.push_back(id);
      }
    }
    for (const SubId id : ended) end_subscription(id, true, out, FolderFate::MovedAway);
  }

  // Like is_ancestor, but through unplaced folders too (their children still name them).
  bool in_subtree(int top, int wd) {
    for (int at = wd, guard = 0; at >= 0 && guard < 100000; ++guard) {
      if (at == top) return true;
      const Node* node = find(at);
      if (node == nullptr) return false;
      at = node->parent;
    }
    return false;
  }

  std::vector<int> subtree_of(int wd) {
    std::vector<int> all{wd};
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (const Node* node = find(all[i])) {
        for (const auto& [name, child] : node->children) all.push_back(child);
      }
    }
    return all;
  }

  void drop_subtree(int wd) {
    for (const int each : subtree_of(wd)) drop_node(each, true);
  }

  // Takes `ids` off a folder and its subtree; folders no subscription covers any more go.
  void strip_subtree(int wd, const std::vector<SubId>& ids) {
    for (const int each : subtree_of(wd)) strip_node(each, ids);
  }

  void strip_node(int wd, const std::vector<SubId>& ids) {
    Node* node = find(wd);
    if (node == nullptr) return;
    std::erase_if(node->subs, [&](SubId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    if (node->subs.empty()) drop_node(wd, true);
  }

  // `report`: the folder went, not the user's unwatch; its removal is reported and the page
  // told with `fate`.
  void end_subscription(SubId id, bool report, std::vector<ChangeItem>& out, FolderFate fate = FolderFate::Deleted) {
    const auto found = subs_.find(id);
    if (found == subs_.end()) return;
    if (report && found->second.mode != SubMode::File) {
      out.emplace_back(ChangeEvent{kinds::removed, {std::filesystem::path(found->second.key)}});
    }
    if (report) {
      const char* what = fate == FolderFate::MovedAway ? "the watched folder moved away" : "the watched folder was deleted";
      out.emplace_back(WatchError{WatchErrorKind::Generic, what, {std::filesystem::path(found->second.key)}, fate});
    }
    ancestors_.forget(id);
    std::vector<int> emptied;
    for (auto& [wd, node] : nodes_) {
      std::erase(node.subs, id);
      if (node.subs.empty()) emptied.push_back(wd);
    }
    if (const auto key = sub_by_key_.find(found->second.key); key != sub_by_key_.end() && key->second == id) {
      sub_by_key_.erase(key);
    }
    subs_.erase(found);
    for (const int wd : emptied) drop_node(wd, true);
  }

  // Forgets a folder; `remove` also takes its watch back from the kernel. Folders inside it
  // lose their place, unless they are a subscription's root.
  void drop_node(int wd, bool remove) {
    const auto found = nodes_.find(wd);
    if (found == nodes_.end()) return;
    Node& node = found->second;
    if (remove) ::inotify_rm_watch(inotify_.get(), wd);  // its IN_IGNORED finds no node and is skipped
    unlink_from_parent(node);
    for (const auto& [name, child_wd] : node.children) {
      Node* child = find(child_wd);
      if (child == nullptr || child->parent != wd) continue;
      child->parent = -1;
      const auto root_of = std::find_if(subs_.begin(), subs_.end(), [&](const auto& s) { return s.second.root_wd == child_wd; });
      if (root_of != subs_.end()) {
        child->root_path = root_of->second.prefix;
      } else {
        child->placed = false;
        detached_.insert(child_wd);
        settled_ = false;
      }
    }
    detached_.erase(wd);
    unlisted_.erase(wd);
    nodes_.erase(found);
    ++layout_gen_;
  }

  Fd inotify_;
  Fd wake_;
  Fd drained_;
  Fd marker_;
  std::string marker_path_;
  Fd mountinfo_;
  Fd epoll_;
  ChangeSender sink_;
  InotifyOptions options_;

  std::mutex tree_mutex_;  // everything below
  std::condition_variable settled_cv_;
  std::unordered_map<int, Node> nodes_;
  std::map<SubId, Subscription> subs_;
  std::map<std::string, SubId> sub_by_key_;
  SubId next_sub_ = 1;
  std::uint64_t layout_gen_ = 1;
  std::uint64_t visit_gen_ = 0;
  std::deque<PendingMove> pending_;
  std::deque<Walk> walks_;  // walked a slice at a time
  std::vector<int> told_nodes_;
  std::unordered_set<int> listing_nodes_;  // folders whose listing is under way
  std::unordered_set<int> detached_;
  std::unordered_set<int> unlisted_;  // folders with a listing due
  std::vector<int> scanned_nodes_;
  std::unordered_map<int, std::vector<int>> markers_;
  std::unordered_set<std::string> failed_paths_;
  std::set<std::string> mount_points_;
  inotify::Ancestors ancestors_;
  SharedIgnorePatterns ignore_;         // null: nothing ignored
  std::unordered_set<int> skipped_in_;  // folders holding a folder left unwatched as ignored
  timespec quiet_since_{};
  bool settled_ = true;
  bool stopped_ = false;

  std::thread thread_;
};

}  // namespace

std::variant<std::unique_ptr<Watcher>, WatchError> make_inotify_watcher(ChangeSender sink, InotifyOptions options) {
  Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  Fd drained(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (drained.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  // A private inode to place markers on: nobody else can name it.
  Fd marker(::memfd_create("tallowby-marker", MFD_CLOEXEC));
  if (marker.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (epoll.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  try {
    return std::make_unique<InotifyWatcher>(std::move(inotify), std::move(wake), std::move(drained), std::move(marker),
                                            std::move(epoll), std::move(sink), std::move(options));
  } catch (const std::system_error& e) {
    return WatchError{WatchErrorKind::Io, e.what(), {}};
  }
}

std::optional<WatcherSnapshot> inotify_snapshot(Watcher& watcher) {
  auto* inotify = dynamic_cast<InotifyWatcher*>(&watcher);
  if (inotify == nullptr) return std::nullopt;
  return inotify->snapshot();
}

bool inotify_wait_settled(Watcher& watcher, std::chrono::milliseconds deadline) {
  auto* inotify = dynamic_cast<InotifyWatcher*>(&watcher);
  return inotify != nullptr && inotify->wait_settled(deadline);
}

}  // namespace tallowby
