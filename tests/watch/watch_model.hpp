#pragma once
// The model-based check for any watcher backend: a seeded generator of file operations on a
// watched folder "w" and a sibling "out" outside it, and the check that every entry that exists
// was reported under a path that was true for it at some time (directly, or before a reported
// rename of a folder above it). Entries are followed by identity, not by name, so a report made
// under a name the entry had before a rename the watcher could not see still counts.
// Backend-neutral: it works on report lines ("create w/a", "from w/d", "to w/e").

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "watch/change_channel.hpp"

#ifdef _WIN32
#include "windows/windows_support.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>

#include "watch/watch_support.hpp"
#endif

namespace tallowby::test::model {

namespace fs = std::filesystem;

struct Entry {
  bool dir = false;
  bool old = false;  // born before the sequence: it came along, not into being
};

#ifdef _WIN32
// A file time in 100 ns units; zero is no time at all.
using Moment = std::uint64_t;

struct Found {
  bool ok = false, dir = false;
  Moment born = 0;
};

inline Found look(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
  const Moment born = (Moment{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime;
  return {true, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, born};
}

inline bool before(const Found& f, Moment start) { return start != 0 && f.born < start; }

// The file system's number for the entry at `path` (it follows the entry through renames).
inline std::optional<std::uint64_t> entry_number(const fs::path& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!got) return std::nullopt;
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}
#else
using Moment = timespec;

struct Found {
  bool ok = false, dir = false;
  bool has_birth = false;
  Moment born{};
};

inline Found look(const fs::path& path) {
  struct statx meta {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &meta) != 0) return {};
  return {true, S_ISDIR(meta.stx_mode), (meta.stx_mask & STATX_BTIME) != 0,
          Moment{meta.stx_btime.tv_sec, static_cast<long>(meta.stx_btime.tv_nsec)}};
}

inline bool before(const Found& f, Moment start) {
  return f.has_birth && (f.born.tv_sec < start.tv_sec || (f.born.tv_sec == start.tv_sec && f.born.tv_nsec < start.tv_nsec));
}

// The file system's number for the entry at `path` (it follows the entry through renames).
inline std::optional<std::uint64_t> entry_number(const fs::path& path) {
  struct stat meta {};
  if (::lstat(path.c_str(), &meta) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(meta.st_ino);
}
#endif

// Every file and folder below `top`, relative to `base` with forward slashes. An entry born
// before `start` (a reading of the clock the file system stamps with) is old; where the file
// system keeps no birth time, nothing is.
inline std::map<std::string, Entry> real_tree(const fs::path& base, const std::string& top, Moment start = {}) {
  std::map<std::string, Entry> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base / top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const Found found = look(it->path());
    if (found.ok) entries[fs::relative(it->path(), base).generic_string()] = Entry{found.dir, before(found, start)};
  }
  return entries;
}

// Folders to move in from outside, each with content of its own, made before a sequence starts.
inline void make_move_in_pool(const fs::path& base) {
  for (int i = 0; i < 6; ++i) {
    const fs::path m = base / "out/pool" / ("m" + std::to_string(i));
    fs::create_directories(m / "inner");
    touch(m / "inner/old");
    touch(base / "out/pool" / ("g" + std::to_string(i)));
  }
}

// Which entry each path named over a sequence. An entry is known by the file system's number
// for it and by how many entries the generator made under that number before (a number freed
// by a delete is handed out again). Every change of a name goes through the generator, which
// notes it here at once, so each path an entry ever had is on record.
class Names {
 public:
  using Id = std::pair<std::uint64_t, std::uint64_t>;

  explicit Names(const fs::path& base) : base_(base) {
    for (const auto& [rel, entry] : real_tree(base, "w")) bind(rel);
  }

  // A new entry at `at`.
  void made(const fs::path& at) {
    if (const auto number = entry_number(at)) {
      ++generation_[*number];
      bind(fs::relative(at, base_).generic_string());
    }
  }

  // An entry arrived at `at` by a rename or move: it and all it holds have new paths.
  void moved(const fs::path& at) {
    const std::string rel = fs::relative(at, base_).generic_string();
    bind(rel);
    for (const auto& [below, entry] : real_tree(base_, rel)) bind(below);
  }

  // A folder above the watched one moved: the same entries under the same relative names.
  void rebase(const fs::path& base) { base_ = base; }

  // What is at `rel` now.
  std::optional<Id> identity(const std::string& rel) const {
    const auto number = entry_number(base_ / rel);
    if (!number) return std::nullopt;
    const auto generation = generation_.find(*number);
    return Id{*number, generation == generation_.end() ? 0 : generation->second};
  }

  // Every path the entry ever had.
  std::vector<std::string> paths(const Id& id) const {
    const auto found = paths_.find(id);
    return found == paths_.end() ? std::vector<std::string>{} : std::vector<std::string>(found->second.begin(), found->second.end());
  }

 private:
  void bind(const std::string& rel) {
    if (const auto id = identity(rel)) paths_[*id].insert(rel);
  }

  fs::path base_;
  std::map<std::uint64_t, std::uint64_t> generation_;
  std::map<Id, std::set<std::string>> paths_;
};

// What a backend can follow; the generator leaves out the rest.
struct Operations {
  bool folders_moved_in = true;  // folders with content of their own arriving from outside
  bool folders_renamed = true;   // folders renamed or moved within the tree
  // The folder that holds "w" and "out" renamed beside itself: `base` must be a folder of its own
  // inside a folder the sequence may rename things in.
  bool ancestor_moves = false;
  // Called with each folder the generator made (relative, forward slashes) before anything
  // goes into it: a backend that watches a new folder only once it has seen it can wait here.
  std::function<void(const std::string&)> made_folder;
};

class Generator {
 public:
  Generator(const fs::path& base, std::uint64_t seed, Operations allowed = {})
      : base_(base), rng_(seed), allowed_(allowed), names_(base) {}

  // Which entry each path named so far.
  const Names& names() const { return names_; }
  // Where "w" and "out" are now.
  const fs::path& base() const { return base_; }

  // One random operation; returns a short description for a failure message.
  std::string step() {
    const auto inside = real_tree(base_, "w");
    std::vector<std::string> folders{"w"}, files;
    for (const auto& [rel, entry] : inside) (entry.dir ? folders : files).push_back(rel);
    const std::string folder = pick(folders);
    const std::string other = pick(folders);
    std::error_code ec;
    if (allowed_.ancestor_moves && pick_index(8) == 0) {
      const fs::path to = base_.parent_path() / ("top" + std::to_string(++moves_));
      fs::rename(base_, to, ec);
      if (ec) return "nothing";
      base_ = to;
      names_.rebase(to);
      return "rename the folder above w to " + to.filename().string();
    }
    switch (pick_index(13)) {
      case 0:
      case 1:
        make_file(base_ / folder / name("f"));
        return "make file in " + folder;
      case 2:
        if (files.empty()) return "nothing";
        append(base_ / pick(files));
        return "write";
      case 3:
        if (files.empty()) return "nothing";
        fs::remove(base_ / pick(files), ec);
        return "delete file";
      case 4:
        if (files.empty()) return "nothing";
        rename(base_ / pick(files), base_ / other / name("f"));
        return "rename file into " + other;
      case 5: {
        std::vector<std::string> pool;
        for (const auto& [rel, entry] : real_tree(base_, "out/pool")) {
          if (rel.find('/', 9) == std::string::npos && (allowed_.folders_moved_in || !entry.dir)) pool.push_back(rel);
        }
        if (pool.empty()) return "nothing";
        const std::string from = pick(pool);
        rename(base_ / from, base_ / folder / name("m"));
        return "move in " + from + " to " + folder;
      }
      case 6: {
        const std::string victim = pick(coin() || files.empty() ? folders : files);
        if (victim == "w") return "nothing";
        fs::create_directories(base_ / "out/gone", ec);
        fs::rename(base_ / victim, base_ / "out/gone" / name("x"), ec);
        return "move out " + victim;
      }
      case 7: {
        const fs::path deep = base_ / folder / name("p") / name("q") / name("r");
        fs::path at = base_ / folder;
        for (const auto& part : fs::relative(deep, at)) {
          at /= part;
          if (!make_folder(at)) break;
        }
        make_file(deep / "leaf");
        return "mkdir -p in " + folder;
      }
      case 8: {
        // A tool's temp folder, filled and renamed into place.
        const fs::path tmp = base_ / folder / (".tmp" + std::to_string(counter_++));
        make_folder(tmp);
        make_file(tmp / "a");
        make_folder(tmp / "sub");
        make_file(tmp / "sub/b");
        if (!allowed_.folders_renamed) return "make a filled folder in " + folder;
        if (!rename(tmp, base_ / other / name("t"))) fs::remove_all(tmp, ec);
        return "make then rename into " + other;
      }
      case 9: {
        if (folder == "w") return "nothing";
        fs::remove_all(base_ / folder, ec);
        make_folder(base_ / folder);
        make_file(base_ / folder / name("again"));
        return "delete and recreate " + folder;
      }
      case 10:
      case 11: {
        if (folder == "w" || !allowed_.folders_renamed) return "nothing";
        rename(base_ / folder, base_ / other / name("d"));
        return "rename folder " + folder + " into " + other;
      }
      default: {
        if (folder == "w") return "nothing";
        fs::remove_all(base_ / folder, ec);
        return "delete folder " + folder;
      }
    }
  }

 private:
  // True when the folder is there, made now or before.
  bool make_folder(const fs::path& at) {
    std::error_code ec;
    const bool made = fs::create_directory(at, ec);
    if (made) names_.made(at);
    if (made && allowed_.made_folder) allowed_.made_folder(fs::relative(at, base_).generic_string());
    return !ec;
  }

  void make_file(const fs::path& at) {
    const bool fresh = !look(at).ok;
    touch(at);
    if (fresh) names_.made(at);
  }

  bool rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) names_.moved(to);
    return !ec;
  }

  std::size_t pick_index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return pick_index(2) == 0; }
  std::string pick(const std::vector<std::string>& from) { return from[pick_index(from.size())]; }
  // Few names, so names collide and get reused.
  std::string name(const std::string& stem) { return stem + std::to_string(pick_index(4)); }

  fs::path base_;
  std::mt19937_64 rng_;
  Operations allowed_;
  Names names_;
  int counter_ = 0;
  int moves_ = 0;
};

// Report lines ("create w/a", "from w/d" + "to w/e", ...) replayed loosely: which paths were
// reported as coming into being, and which folder renames carry earlier reports along.
class Coverage {
 public:
  explicit Coverage(const std::map<std::string, Entry>& before) {
    for (const auto& [rel, entry] : before) born_.insert(rel);
  }

  void add(const std::vector<std::string>& lines) {
    std::string from;
    for (const std::string& line : lines) {
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string word = line.substr(0, space), path = line.substr(space + 1);
      if (word == "create") born_.insert(path);
      if (word == "from") from = path;
      if (word == "to") {
        born_.insert(path);
        if (!from.empty()) renames_.emplace_back(from, path);
        from.clear();
      }
      if (word != "error") all_paths_.push_back(path);
    }
  }

  // Whether the entry at `rel` was reported under a path that was true: one the entry itself had
  // at some time, or one that reported renames of folders above lead to such a path. An old
  // entry (there before the sequence) came along with a folder: one above it will do.
  bool reported(const std::string& rel, bool old, const Names& names) const {
    for (std::string at = rel;;) {
      if (reported_itself(at, names)) return true;
      const auto slash = at.rfind('/');
      if (!old || slash == std::string::npos) return false;
      at.resize(slash);
    }
  }

  // Reported paths that lie outside `top`.
  std::vector<std::string> outside(const std::string& top) const {
    std::vector<std::string> bad;
    for (const auto& p : all_paths_) {
      if (p != top && p.compare(0, top.size() + 1, top + "/") != 0) bad.push_back(p);
    }
    return bad;
  }

 private:
  bool reported_itself(const std::string& rel, const Names& names) const {
    if (covered(rel)) return true;
    const auto id = names.identity(rel);
    if (!id) return false;
    for (const auto& path : names.paths(*id)) {
      if (covered(path)) return true;
    }
    return false;
  }

  // True when `rel` was reported, or lies below a renamed folder whose old name covers it.
  bool covered(const std::string& rel, int depth = 0) const {
    if (born_.contains(rel)) return true;
    if (depth > 8) return false;
    for (const auto& [from, to] : renames_) {
      if (rel.size() > to.size() && rel.compare(0, to.size(), to) == 0 && rel[to.size()] == '/') {
        if (covered(from + rel.substr(to.size()), depth + 1)) return true;
      }
    }
    return false;
  }

  std::set<std::string> born_;
  std::vector<std::pair<std::string, std::string>> renames_;
  std::vector<std::string> all_paths_;
};

// A consumer of the change channel that can be held back, as a busy change thread would be.
class HeldLog {
 public:
  explicit HeldLog(ChangeReceiver changes)
      : thread_([this, changes = std::move(changes)]() mutable {
          while (auto item = changes.receive()) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return !held_; });
            items_.push_back(std::move(*item));
            arrived_.notify_all();
          }
        }) {}
  ~HeldLog() {
    release();
    thread_.join();
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  // Waits for the line among the items from `from` on.
  bool wait_for_line(const std::string& line, const fs::path& root, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    // Not only the last item: a rename half settled on quiet may follow the fence at once.
    std::size_t checked = from;
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (; checked < items_.size(); ++checked) {
        if (test::describe_item(items_[checked], root) == line) return true;
      }
      return false;
    });
  }
  std::vector<ChangeItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_, released_;
  bool held_ = false;
  std::vector<ChangeItem> items_;
  std::thread thread_;
};

}  // namespace tallowby::test::model
