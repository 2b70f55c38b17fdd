#include "platform/watcher/inotify_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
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
// How long a "moved from" may wait for its "moved to" before it counts as moved out of the tree.
constexpr auto kRenameWait = std::chrono::milliseconds(10);
constexpr std::size_t kReadBuffer = 64 * 1024;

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

bool is_under(std::string_view path, std::string_view prefix) {
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (prefix.back() == '/' || path[prefix.size()] == '/');
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

enum class SubMode {
  Tree,    // a folder with its subtree
  Folder,  // a folder alone
  File,    // one file, through its parent folder
};

struct Subscription {
  std::string key;  // the resolved path, as the user named it
  SubMode mode = SubMode::Tree;
  std::string file_name;  // File only
  int root_wd = -1;
};

struct Node {
  std::string path;
  std::vector<SubId> subs;
  bool gone = false;  // deleted or moved away; its IN_IGNORED is still to come
  // Names a scan of this new folder already reported as created, so the kernel's own
  // report of the same entry is not passed on twice.
  std::unordered_set<std::string> scanned;
  std::uint64_t scan_gen = 0;
};

// What the reader hands the interpreter: whole inotify records, or the news that the
// kernel queue was empty once every scan numbered up to `scans_before` had finished.
struct RawChunk {
  std::vector<char> bytes;
  bool drained = false;
  std::uint64_t scans_before = 0;
};

struct PendingMove {
  int wd;
  std::string name;
  std::uint32_t cookie;
  bool is_dir;
  Clock::time_point at;
};

// Which entries a walk reports as created: none (a tree being watched as it is), all (a folder
// just made, so everything in it is new), or those born since a folder arrived by a move (what
// came along with it was not created here; what was made in it since was, even before its watch).
struct Listing {
  enum class Mode { None, All, Since } mode = Mode::None;
  timespec since{};

  static Listing none() { return {}; }
  static Listing all() { return {Mode::All, {}}; }
  static Listing changed_since(timespec t) { return {Mode::Since, t}; }
  bool reports() const { return mode != Mode::None; }
};

bool at_or_after(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

enum class WalkStatus { Ok, LimitReached, RootFailed };

struct WalkResult {
  WalkStatus status = WalkStatus::Ok;
  int root_wd = -1;
  int root_errno = 0;
  std::vector<std::filesystem::path> unwatchable;
};

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(Fd inotify, Fd wake, ChangeSender sink, InotifyOptions options)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), sink_(std::move(sink)), options_(std::move(options)) {
    reader_ = std::thread([this] { read_loop(); });
    try {
      interpreter_ = std::thread([this] { interpret_loop(); });
    } catch (...) {
      stop_reader();
      throw;
    }
  }

  ~InotifyWatcher() override {
    stop_reader();
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
    }
    queue_ready_.notify_one();
    interpreter_.join();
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
    WatchResult result = WatchResult::ok();
    {
      std::lock_guard lock(tree_mutex_);
      const SubId id = next_sub_++;
      Subscription& sub = subs_[id];
      sub.key = key;

      WalkResult walk;
      if (S_ISDIR(meta.st_mode)) {
        sub.mode = mode == RecursiveMode::Recursive ? SubMode::Tree : SubMode::Folder;
        walk = sub.mode == SubMode::Tree ? add_tree(key, {id}, Listing::none(), true, out) : add_single(key, id);
      } else {
        sub.mode = SubMode::File;
        sub.file_name = resolved->filename().native();
        walk = add_single(resolved->parent_path().native(), id);
      }
      if (walk.status != WalkStatus::Ok) {
        end_subscription(id, false, out);  // leaves no half-made subscription behind
        if (walk.status == WalkStatus::LimitReached) {
          result = WatchError{WatchErrorKind::MaxFilesWatch, "", {path}};
        } else {
          result = WatchError{WatchErrorKind::Io, errno_text(walk.root_errno), {path}};
        }
      } else {
        sub.root_wd = walk.root_wd;
        // The new subscription replaces an earlier one of the same path only now, so a failed
        // watch leaves the old one running, and the watches they share are never dropped between.
        if (const auto old = sub_by_key_.find(key); old != sub_by_key_.end()) end_subscription(old->second, false, out);
        sub_by_key_[key] = id;
        report_walk_problems(walk, key, out);
      }
    }
    sink_.send_all(std::move(out));
    return result;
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

 private:
  // ---- reader thread: drains the kernel queue into memory, nothing else ----

  void stop_reader() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    reader_.join();
  }

  void read_loop() {
    std::vector<char> buffer(kReadBuffer);
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (options_.before_read) options_.before_read();
      // Read before draining: every scan counted here finished before the queue was seen empty.
      const std::uint64_t scans = scans_done_.load(std::memory_order_acquire);
      for (;;) {
        const ssize_t n = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (n > 0) {
          push_raw({std::vector<char>(buffer.data(), buffer.data() + n), false, 0});
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: the kernel queue is empty
      }
      push_raw({{}, true, scans});
    }
  }

  void push_raw(RawChunk chunk) {
    {
      std::lock_guard lock(queue_mutex_);
      raw_queue_.push_back(std::move(chunk));
    }
    queue_ready_.notify_one();
  }

  // ---- interpreter thread: turns records into events and keeps the tree of watches ----

  void interpret_loop() {
    std::vector<ChangeItem> out;
    bool awaiting_rename = false;
    Clock::time_point rename_deadline{};
    for (;;) {
      std::deque<RawChunk> work;
      {
        std::unique_lock lock(queue_mutex_);
        const auto ready = [&] { return stopping_ || !raw_queue_.empty(); };
        if (awaiting_rename) {
          queue_ready_.wait_until(lock, rename_deadline, ready);
        } else {
          queue_ready_.wait(lock, ready);
        }
        if (stopping_) return;
        work.swap(raw_queue_);
      }
      {
        std::lock_guard lock(tree_mutex_);
        if (work.empty() && pending_move_) resolve_moved_out(out);
        for (const RawChunk& chunk : work) {
          if (chunk.drained) {
            expire_scans(chunk.scans_before);
          } else {
            parse(chunk.bytes, out);
          }
        }
        awaiting_rename = pending_move_.has_value();
        if (awaiting_rename) rename_deadline = pending_move_->at + kRenameWait;
      }
      sink_.send_all(std::move(out));
      out.clear();
    }
  }

  void parse(const std::vector<char>& bytes, std::vector<ChangeItem>& out) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= bytes.size()) {
      inotify_event header{};
      std::memcpy(&header, bytes.data() + offset, sizeof header);
      const char* name_start = bytes.data() + offset + sizeof header;
      const std::string_view name(name_start, ::strnlen(name_start, header.len));
      handle(header, name, out);
      offset += sizeof header + header.len;
    }
  }

  void handle(const inotify_event& ev, std::string_view name, std::vector<ChangeItem>& out) {
    if (pending_move_ && !((ev.mask & IN_MOVED_TO) != 0 && ev.cookie == pending_move_->cookie)) {
      resolve_moved_out(out);
    }
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      overflowed(out);
      return;
    }
    if ((ev.mask & IN_IGNORED) != 0) {
      forget_watch(ev.wd, out);
      return;
    }
    const auto found = nodes_.find(ev.wd);
    if (found == nodes_.end()) return;  // a watch we already let go of
    Node& node = found->second;
    if (name.empty()) {
      if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) folder_left(ev.wd, (ev.mask & IN_DELETE_SELF) != 0, out);
      return;
    }
    if (node.gone) return;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;

    if ((ev.mask & IN_CREATE) != 0) {
      if (consume_scanned(node, name)) return;  // a scan reported it already
      const std::string path = join(node.path, name);
      emit(ev.wd, name, kinds::created, path, out);
      if (is_dir) watch_new_folder(ev.wd, path, Listing::all(), out);
    } else if ((ev.mask & IN_DELETE) != 0) {
      consume_scanned(node, name);
      const std::string path = join(node.path, name);
      // The folder's own watch goes with its IN_IGNORED, by number: by now its path may already
      // name a new folder whose watch must stay.
      emit(ev.wd, name, kinds::removed, path, out);
    } else if ((ev.mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
      emit(ev.wd, name, kinds::modified, join(node.path, name), out);
    } else if ((ev.mask & IN_MOVED_FROM) != 0) {
      consume_scanned(node, name);
      pending_move_ = PendingMove{ev.wd, std::string(name), ev.cookie, is_dir, Clock::now()};
    } else if ((ev.mask & IN_MOVED_TO) != 0) {
      if (pending_move_) {
        renamed(ev.wd, name, out);
      } else {
        moved_in(ev.wd, name, is_dir, out);
      }
    }
  }

  // ---- what each record means for the tree ----

  // True when a scan already reported `name`; that report stands for the kernel's. Nearly every
  // record meets an empty set, so that case costs no allocation.
  static bool consume_scanned(Node& node, std::string_view name) {
    return !node.scanned.empty() && node.scanned.erase(std::string(name)) != 0;
  }

  template <class F>
  void for_each_sub(int wd, std::string_view name, F&& f) {
    const auto found = nodes_.find(wd);
    if (found == nodes_.end()) return;
    for (const SubId id : found->second.subs) {
      const Subscription& sub = subs_.at(id);
      if (sub.mode == SubMode::File && name != sub.file_name) continue;
      f(id, sub);
    }
  }

  std::vector<SubId> subs_for(int wd, std::string_view name, bool trees_only) {
    std::vector<SubId> ids;
    for_each_sub(wd, name, [&](SubId id, const Subscription& sub) {
      if (!trees_only || sub.mode == SubMode::Tree) ids.push_back(id);
    });
    return ids;
  }

  // One event per subscription that covers the entry.
  void emit(int wd, std::string_view name, const ChangeKind& kind, const std::string& path,
            std::vector<ChangeItem>& out) {
    for_each_sub(wd, name, [&](SubId, const Subscription&) {
      out.emplace_back(ChangeEvent{kind, {std::filesystem::path(path)}});
    });
  }

  void watch_new_folder(int parent_wd, const std::string& path, Listing listing, std::vector<ChangeItem>& out) {
    const auto trees = subs_for(parent_wd, {}, true);
    if (trees.empty()) return;
    report_walk_problems(add_tree(path, trees, listing, false, out), path, out);
  }

  // A folder that arrived by a move: the move set its ctime.
  static std::optional<Listing> arrived_listing(const std::string& path) {
    struct stat meta {};
    if (::lstat(path.c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode)) return std::nullopt;
    return Listing::changed_since(meta.st_ctim);
  }

  // Birth time where the file system keeps one; else the last status change, which errs
  // towards reporting.
  static std::optional<std::pair<bool, timespec>> dir_and_birth(int dir_fd, const char* name) {
    struct statx meta {};
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_CTIME, &meta) != 0) {
      return std::nullopt;
    }
    const statx_timestamp& t = (meta.stx_mask & STATX_BTIME) != 0 ? meta.stx_btime : meta.stx_ctime;
    return std::pair{S_ISDIR(meta.stx_mode), timespec{t.tv_sec, t.tv_nsec}};
  }

  void report_walk_problems(const WalkResult& walk, const std::string& path, std::vector<ChangeItem>& out) {
    if (walk.status == WalkStatus::LimitReached) {
      out.emplace_back(WatchError{WatchErrorKind::MaxFilesWatch, "", {std::filesystem::path(path)}});
    }
    if (!walk.unwatchable.empty()) {
      out.emplace_back(WatchError{WatchErrorKind::Io, "these folders cannot be watched", walk.unwatchable});
    }
  }

  void renamed(int to_wd, std::string_view to_name, std::vector<ChangeItem>& out) {
    const PendingMove from = std::move(*pending_move_);
    pending_move_.reset();
    const auto from_node = nodes_.find(from.wd);
    const auto to_node = nodes_.find(to_wd);
    if (from_node == nodes_.end() || to_node == nodes_.end()) {
      moved_in(to_wd, to_name, from.is_dir, out);
      return;
    }
    const std::string old_path = join(from_node->second.path, from.name);
    const std::string new_path = join(to_node->second.path, to_name);
    const auto from_subs = subs_for(from.wd, from.name, false);
    const auto to_subs = subs_for(to_wd, to_name, false);
    const auto contains = [](const std::vector<SubId>& ids, SubId id) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // A subscription that sees both names sees a rename; one that sees only one side sees the
    // entry leave or arrive.
    for (const SubId id : from_subs) {
      if (contains(to_subs, id)) {
        out.emplace_back(ChangeEvent{kinds::renamed_from, {std::filesystem::path(old_path)}});
        out.emplace_back(ChangeEvent{kinds::renamed_to, {std::filesystem::path(new_path)}});
      } else {
        out.emplace_back(ChangeEvent{kinds::removed, {std::filesystem::path(old_path)}});
      }
    }
    for (const SubId id : to_subs) {
      if (!contains(from_subs, id)) out.emplace_back(ChangeEvent{kinds::created, {std::filesystem::path(new_path)}});
    }
    if (!from.is_dir) return;

    const auto from_trees = subs_for(from.wd, {}, true);
    const auto to_trees = subs_for(to_wd, {}, true);
    move_paths(old_path, new_path);
    std::vector<SubId> lost;
    for (const SubId id : from_trees) {
      if (!contains(to_trees, id)) lost.push_back(id);
    }
    std::vector<SubId> gained;
    for (const SubId id : to_trees) {
      if (!contains(from_trees, id)) gained.push_back(id);
    }
    if (!lost.empty()) detach_subtree(new_path, lost);
    if (!gained.empty()) {
      if (const auto listing = arrived_listing(new_path)) {
        report_walk_problems(add_tree(new_path, gained, *listing, false, out), new_path, out);
      }
    }
    end_subscriptions_rooted_under(new_path, out);
  }

  void moved_in(int wd, std::string_view name, bool is_dir, std::vector<ChangeItem>& out) {
    const auto found = nodes_.find(wd);
    if (found == nodes_.end() || found->second.gone) return;
    if (consume_scanned(found->second, name)) return;
    const std::string path = join(found->second.path, name);
    emit(wd, name, kinds::created, path, out);
    if (!is_dir) return;
    if (const auto listing = arrived_listing(path)) watch_new_folder(wd, path, *listing, out);
  }

  void resolve_moved_out(std::vector<ChangeItem>& out) {
    const PendingMove from = std::move(*pending_move_);
    pending_move_.reset();
    const auto found = nodes_.find(from.wd);
    if (found == nodes_.end()) return;
    const std::string path = join(found->second.path, from.name);
    emit(from.wd, from.name, kinds::removed, path, out);
    if (!from.is_dir) return;
    detach_subtree(path, subs_for(from.wd, {}, true));
    end_subscriptions_rooted_under(path, out);
  }

  // The folder behind `wd` was deleted or moved; subscriptions rooted there end.
  void folder_left(int wd, bool deleted, std::vector<ChangeItem>& out) {
    std::vector<SubId> rooted;
    for (const auto& [id, sub] : subs_) {
      if (sub.root_wd == wd) rooted.push_back(id);
    }
    for (const SubId id : rooted) end_subscription(id, true, out);
    if (deleted) {
      if (const auto found = nodes_.find(wd); found != nodes_.end()) {
        found->second.gone = true;
        unindex(found->second.path, wd);
      }
    }
  }

  void forget_watch(int wd, std::vector<ChangeItem>& out) {
    const auto found = nodes_.find(wd);
    if (found == nodes_.end()) return;
    folder_left(wd, false, out);
    if (const auto again = nodes_.find(wd); again != nodes_.end()) {
      unindex(again->second.path, wd);
      nodes_.erase(again);
    }
  }

  void overflowed(std::vector<ChangeItem>& out) {
    std::vector<std::filesystem::path> roots;
    for (const auto& [id, sub] : subs_) roots.emplace_back(sub.key);
    out.emplace_back(WatchError{WatchErrorKind::Generic,
                                "the system's event queue overflowed; some changes were not reported", roots});
    // Folders made while reports were being dropped have no watch yet; find them now.
    for (const auto& [id, sub] : subs_) {
      if (sub.mode != SubMode::Tree) continue;
      report_walk_problems(add_tree(sub.key, {id}, Listing::none(), true, out, true), sub.key, out);
    }
  }

  void expire_scans(std::uint64_t scans_before) {
    std::erase_if(scanned_wds_, [&](int wd) {
      const auto found = nodes_.find(wd);
      if (found == nodes_.end()) return true;
      if (found->second.scan_gen > scans_before) return false;
      found->second.scanned.clear();
      return true;
    });
  }

  // ---- the tree of watches ----

  // A folder named by the user may be reached through a link; one found inside a tree may not.
  int add_watch(const std::string& path, bool inner) {
    if (options_.max_watches != 0 && nodes_.size() >= options_.max_watches && !wd_by_path_.contains(path)) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(inotify_.get(), path.c_str(), kEventMask | (inner ? kInnerFlags : IN_ONLYDIR));
  }

  // Files `wd` under `ids`. Answers whether that watch is new for them: an old one already
  // reports what happens inside.
  bool attach(int wd, const std::string& path, const std::vector<SubId>& ids, bool refresh_path) {
    Node& node = nodes_[wd];
    bool fresh = node.path.empty() || node.gone;
    if (fresh || (refresh_path && node.path != path)) {
      if (!node.path.empty()) unindex(node.path, wd);
      node.path = path;
      node.gone = false;
      wd_by_path_[path] = wd;
    }
    for (const SubId id : ids) {
      if (std::find(node.subs.begin(), node.subs.end(), id) == node.subs.end()) {
        node.subs.push_back(id);
        fresh = true;
      }
    }
    return fresh;
  }

  WalkResult add_single(const std::string& folder, SubId id) {
    WalkResult result;
    const int wd = add_watch(folder, false);
    if (wd < 0) {
      result.status = errno == ENOSPC || errno == ENOMEM ? WalkStatus::LimitReached : WalkStatus::RootFailed;
      result.root_errno = errno;
      return result;
    }
    attach(wd, folder, {id}, false);
    result.root_wd = wd;
    return result;
  }

  // Watches `root` and every folder below it for `ids`, reporting as created what `listing` says.
  WalkResult add_tree(const std::string& root, const std::vector<SubId>& ids, Listing listing, bool root_follows,
                      std::vector<ChangeItem>& out, bool refresh_paths = false) {
    WalkResult result;
    std::vector<int> scanned;
    std::deque<std::string> folders{root};
    while (!folders.empty()) {
      std::string folder = std::move(folders.front());
      folders.pop_front();
      const bool is_root = result.root_wd < 0 && folder == root;
      const int wd = add_watch(folder, !(is_root && root_follows));
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC || err == ENOMEM) {
          result.status = WalkStatus::LimitReached;
          break;
        }
        if (is_root) {
          result.status = WalkStatus::RootFailed;
          result.root_errno = err;
          break;
        }
        // Gone or replaced meanwhile is fine; a folder we may not read is worth a word.
        if (err == EACCES || err == EPERM) result.unwatchable.emplace_back(folder);
        continue;
      }
      if (is_root) result.root_wd = wd;
      const bool fresh = attach(wd, folder, ids, refresh_paths);
      // A folder reported late may already be watched; listing it again would report twice.
      if (listing.reports() && !fresh) continue;
      if (listing.reports()) scanned.push_back(wd);
      list_folder(folder, !(is_root && root_follows), nodes_.at(wd), ids, listing, folders, out);
    }
    if (!scanned.empty()) {
      // Only this thread or a watch() call, both under the tree lock, count scans.
      const std::uint64_t gen = scans_done_.load(std::memory_order_relaxed) + 1;
      for (const int wd : scanned) {
        if (const auto found = nodes_.find(wd); found != nodes_.end()) {
          found->second.scan_gen = gen;
          scanned_wds_.push_back(wd);
        }
      }
      scans_done_.store(gen, std::memory_order_release);
    }
    return result;
  }

  void list_folder(const std::string& folder, bool no_follow, Node& node, const std::vector<SubId>& ids,
                   const Listing& listing, std::deque<std::string>& folders, std::vector<ChangeItem>& out) {
    // Inside a tree, a folder swapped for a link since its watch was set must not be listed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      bool report = listing.mode == Listing::Mode::All;
      if (entry->d_type == DT_UNKNOWN || listing.mode == Listing::Mode::Since) {
        const auto meta = dir_and_birth(fd, entry->d_name);
        if (!meta) continue;  // gone meanwhile
        is_dir = meta->first;
        if (listing.mode == Listing::Mode::Since) report = at_or_after(meta->second, listing.since);
      }
      std::string path = join(folder, name);
      if (report) {
        node.scanned.emplace(name);
        for (std::size_t i = 0; i < ids.size(); ++i) {
          out.emplace_back(ChangeEvent{kinds::created, {std::filesystem::path(path)}});
        }
      }
      if (is_dir) folders.push_back(std::move(path));
    }
    ::closedir(dir);
  }

  // Paths below a renamed folder follow it.
  void move_paths(const std::string& old_path, const std::string& new_path) {
    for (auto& [wd, node] : nodes_) {
      if (node.gone) continue;
      if (node.path == old_path || is_under(node.path, old_path)) {
        unindex(node.path, wd);
        node.path = new_path + node.path.substr(old_path.size());
        wd_by_path_[node.path] = wd;
      }
    }
  }

  void detach_subtree(const std::string& path, const std::vector<SubId>& ids) {
    std::vector<int> emptied;
    for (auto& [wd, node] : nodes_) {
      if (node.path != path && !is_under(node.path, path)) continue;
      std::erase_if(node.subs, [&](SubId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
      if (node.subs.empty()) emptied.push_back(wd);
    }
    for (const int wd : emptied) drop_watch(wd);
  }

  // A subscription whose root is no longer at its path has nothing left to report.
  void end_subscriptions_rooted_under(const std::string& path, std::vector<ChangeItem>& out) {
    std::vector<SubId> ended;
    for (const auto& [id, sub] : subs_) {
      const auto root = nodes_.find(sub.root_wd);
      if (root == nodes_.end()) continue;
      const std::string& where = root->second.path;
      if (where == path || is_under(where, path)) ended.push_back(id);
    }
    for (const SubId id : ended) end_subscription(id, true, out);
  }

  void end_subscription(SubId id, bool report, std::vector<ChangeItem>& out) {
    const auto found = subs_.find(id);
    if (found == subs_.end()) return;
    if (report && found->second.mode != SubMode::File) {
      out.emplace_back(ChangeEvent{kinds::removed, {std::filesystem::path(found->second.key)}});
    }
    std::vector<int> emptied;
    for (auto& [wd, node] : nodes_) {
      std::erase(node.subs, id);
      if (node.subs.empty()) emptied.push_back(wd);
    }
    for (const int wd : emptied) drop_watch(wd);
    if (const auto key = sub_by_key_.find(found->second.key); key != sub_by_key_.end() && key->second == id) {
      sub_by_key_.erase(key);
    }
    subs_.erase(found);
  }

  void drop_watch(int wd) {
    const auto found = nodes_.find(wd);
    if (found == nodes_.end()) return;
    ::inotify_rm_watch(inotify_.get(), wd);  // its IN_IGNORED finds no node and is skipped
    unindex(found->second.path, wd);
    nodes_.erase(found);
  }

  // Only this watch's own entry: a newer folder at the same path keeps its watch.
  void unindex(const std::string& path, int wd) {
    if (const auto found = wd_by_path_.find(path); found != wd_by_path_.end() && found->second == wd) {
      wd_by_path_.erase(found);
    }
  }

  Fd inotify_;
  Fd wake_;
  ChangeSender sink_;
  InotifyOptions options_;

  std::mutex tree_mutex_;  // everything below up to the queue
  std::unordered_map<int, Node> nodes_;
  std::unordered_map<std::string, int> wd_by_path_;
  std::map<SubId, Subscription> subs_;
  std::map<std::string, SubId> sub_by_key_;
  SubId next_sub_ = 1;
  std::optional<PendingMove> pending_move_;
  std::vector<int> scanned_wds_;
  std::atomic<std::uint64_t> scans_done_{0};

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<RawChunk> raw_queue_;
  bool stopping_ = false;

  std::thread reader_;
  std::thread interpreter_;
};

}  // namespace

std::variant<std::unique_ptr<Watcher>, WatchError> make_inotify_watcher(ChangeSender sink, InotifyOptions options) {
  Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return WatchError{WatchErrorKind::Io, errno_text(errno), {}};
  try {
    return std::make_unique<InotifyWatcher>(std::move(inotify), std::move(wake), std::move(sink), std::move(options));
  } catch (const std::system_error& e) {
    return WatchError{WatchErrorKind::Io, e.what(), {}};
  }
}

}  // namespace tallowby
