#include "platform/watcher/inotify/ancestors.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tallowby::inotify {
namespace {

// A move shows as "moved from" and "moved to" in the folders it left and entered; a folder that
// is itself moved or deleted tells its own watch. Deleting a folder above a root needs the root
// gone first, which the root's own watch reports.
constexpr std::uint32_t kMask = IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

bool at_or_under(const std::string& path, const std::string& top) {
  if (path == top) return true;
  if (top == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/';
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::string moved_path(const std::string& path, const AncestorMove& move) {
  if (!at_or_under(path, move.from)) return path;
  if (move.to.empty()) return {};
  return move.to + path.substr(move.from.size());
}

Ancestors::Ancestors() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::system_category(), "inotify_init1");
}

Ancestors::~Ancestors() { ::close(fd_); }

void Ancestors::follow(std::uint64_t id, const std::string& root) {
  // The new watches are in place before the old ones go: a folder on both ways is never
  // unwatched in between, so no move of it is missed.
  const std::vector<int> old = std::move(followed_[id].wds);
  Followed& followed = followed_[id];
  followed.wds.clear();
  std::string path = root;
  while (path.size() > 1) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    const std::string name = path.substr(slash + 1);
    path = slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty()) continue;
    // A folder above a root that cannot be watched only costs following through it.
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) continue;
    Folder& folder = folders_[wd];
    folder.path = path;
    folder.ids.insert(id);
    folder.next.insert(name);
    followed.wds.push_back(wd);
  }
  for (const int wd : old) {
    if (std::find(followed.wds.begin(), followed.wds.end(), wd) == followed.wds.end()) drop(wd, id);
  }
}

void Ancestors::forget(std::uint64_t id) {
  const auto found = followed_.find(id);
  if (found == followed_.end()) return;
  for (const int wd : found->second.wds) drop(wd, id);
  followed_.erase(found);
}

void Ancestors::drop(int wd, std::uint64_t id) {
  const auto found = folders_.find(wd);
  if (found == folders_.end()) return;
  found->second.ids.erase(id);
  if (!found->second.ids.empty()) return;
  ::inotify_rm_watch(fd_, wd);
  folders_.erase(found);
}

std::vector<AncestorMove> Ancestors::drain() {
  std::vector<AncestorMove> moves;
  // A move's two halves are queued by one system call; the reads below take both.
  std::unordered_map<std::uint32_t, std::size_t> open_moves;
  alignas(inotify_event) char buffer[16 * 1024];
  for (int waits = 0;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A rename queues its "moved to" just after its "moved from": a read in between sees
      // only the first half, which must not pass for a move out of sight.
      if (open_moves.empty() || waits++ >= 3) break;
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, 5);
      continue;
    }
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      inotify_event ev{};
      std::memcpy(&ev, buffer + offset, sizeof ev);
      const char* name_start = buffer + offset + sizeof ev;
      const std::string_view name(name_start, ::strnlen(name_start, ev.len));
      offset += sizeof ev + ev.len;
      const auto folder = folders_.find(ev.wd);
      if (folder == folders_.end() || name.empty()) continue;
      if ((ev.mask & IN_MOVED_FROM) != 0) {
        if (!folder->second.next.contains(std::string(name))) continue;
        open_moves[ev.cookie] = moves.size();
        moves.push_back({join(folder->second.path, name), {}});
      } else if ((ev.mask & IN_MOVED_TO) != 0) {
        if (const auto from = open_moves.find(ev.cookie); from != open_moves.end()) {
          const AncestorMove& move = moves[from->second];
          moves[from->second].to = join(folder->second.path, name);
          open_moves.erase(from);
          // It may move on within this read: it is on the way to a root under its new name.
          folder->second.next.emplace(name);
          // Later reports of this read name the folders where they are now.
          for (auto& [other_wd, other] : folders_) other.path = moved_path(other.path, move);
        }
      }
    }
  }
  return moves;
}

}  // namespace tallowby::inotify
