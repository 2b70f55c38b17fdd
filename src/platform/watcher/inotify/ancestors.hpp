#pragma once
// The folders above each watched root, on an inotify instance of their own: a rename of one of
// them is the only report that the root's path changed, since the root's own watch says
// nothing when a folder above it moves. Their own instance keeps their narrow mask off the
// tree's watches of the same folders.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tallowby::inotify {

// A folder on the way to a followed root moved from `from` to `to` (both whole paths). `to` is
// empty when it went where no followed folder saw it arrive.
struct AncestorMove {
  std::string from;
  std::string to;
};

class Ancestors {
 public:
  // Throws std::system_error when the system gives no inotify instance.
  Ancestors();
  ~Ancestors();
  Ancestors(const Ancestors&) = delete;
  Ancestors& operator=(const Ancestors&) = delete;

  int fd() const { return fd_; }

  // Watches every folder above `root` (an absolute path) for `id`, in place of what it watched.
  void follow(std::uint64_t id, const std::string& root);
  void forget(std::uint64_t id);

  // Reads what is queued; the moves of folders on the way to a followed root, in order.
  // Nothing queued costs one failed read.
  std::vector<AncestorMove> drain();

 private:
  struct Folder {
    std::string path;
    std::set<std::uint64_t> ids;
    std::set<std::string> next;  // names below it on the way to a root
  };
  struct Followed {
    std::vector<int> wds;
  };

  void drop(int wd, std::uint64_t id);

  int fd_ = -1;
  std::unordered_map<int, Folder> folders_;
  std::map<std::uint64_t, Followed> followed_;
};

// `path` with `move` applied when it lies at or below the moved folder; nullopt-like empty
// text when it went where no one saw; `path` itself when the move is elsewhere.
std::string moved_path(const std::string& path, const AncestorMove& move);

}  // namespace tallowby::inotify
