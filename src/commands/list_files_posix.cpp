// The list commands' file-system side on POSIX: identity by device and inode, writes from
// the chosen folder's descriptor (openat/renameat), real paths for reveal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "commands/list_commands.hpp"

namespace tallowby {
namespace fs = std::filesystem;

std::optional<WatchedFolder> WatchedFolder::at(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return WatchedFolder{path, info.st_dev, info.st_ino};
}

namespace {

// ---- the atomic write ----

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (a late write error on some file systems) is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string failure(const char* step, int error) {
  std::string text = step;
  text += ": ";
  text += std::strerror(error);
  return text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name beside the target that no one else uses; the caller creates it exclusively.
std::string temporary_beside(const std::string& name, std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Appended, not "." + text: GCC 12 takes inserting before a temporary for an overlapping copy.
  std::string temporary = ".";
  temporary += name;
  temporary += '.';
  for (int i = 0; i < 8; ++i) temporary += digits[random() % 36];
  temporary += ".tmp";
  return temporary;
}

// Removes the half-made file whatever happened; keeps nothing once armed is cleared.
struct TemporaryFile {
  int folder = -1;
  std::string name;
  bool armed = true;
  ~TemporaryFile() {
    if (armed && !name.empty()) ::unlinkat(folder, name.c_str(), 0);
  }
};

// The folder a save goes to, opened; the caller compares what it is.
int open_folder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool inside(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  if (f == "/") return !p.empty() && p.front() == '/';
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

std::optional<fs::path> real_path(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

std::string save_text_file_at(int folder_fd, const std::string& name, std::string_view text) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "not a file name";
  struct stat old {};
  const bool replacing = ::fstatat(folder_fd, name.c_str(), &old, 0) == 0;
  if (replacing && !S_ISREG(old.st_mode)) return "not a regular file";

  std::mt19937_64 random(std::random_device{}());
  TemporaryFile temporary{folder_fd, {}};
  Fd fd;
  for (int attempt = 0;; ++attempt) {
    temporary.name = temporary_beside(name, random);
    // 0666 less the umask, as any new file gets.
    fd.reset(::openat(folder_fd, temporary.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() >= 0) break;
    const int error = errno;
    if (error != EEXIST || attempt == 16) {
      temporary.armed = false;  // nothing was made
      return failure("cannot create the file", error);
    }
  }
  if (replacing && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return failure("cannot keep the permissions", errno);
  if (!write_all(fd.get(), text)) return failure("cannot write", errno);
  if (::fsync(fd.get()) != 0) return failure("cannot write", errno);
  if (fd.close() != 0) return failure("cannot write", errno);
  if (::renameat(folder_fd, temporary.name.c_str(), folder_fd, name.c_str()) != 0) {
    return failure("cannot replace the file", errno);
  }
  temporary.armed = false;
  // The new name is only durable once its folder is; the data is already safe either way.
  ::fsync(folder_fd);
  return {};
}

}  // namespace

std::string save_text_file(const fs::path& path, std::string_view text) {
  if (!path.is_absolute()) return "not an absolute path";
  if (!path.has_filename()) return "not a file name";
  const Fd folder(open_folder(path.parent_path()));
  if (folder.get() < 0) return failure("cannot create the file", errno);
  return save_text_file_at(folder.get(), path.filename().native(), text);
}

RevealTarget locate_reveal_path(const fs::path& path, const std::vector<WatchedFolder>& folders) {
  if (!path.is_absolute() || folders.empty()) return {};
  const fs::path normal = path.lexically_normal();
  // Resolve the folder, not the entry: the entry may be a link, or gone.
  fs::path resolved;
  const fs::path name = normal.filename();
  if (name.empty() || name == "." || name == "..") {
    if (auto real = real_path(normal)) resolved = *real;
  } else if (auto parent = real_path(normal.parent_path())) {
    resolved = *parent / name;
  }
  bool missing = resolved.empty();
  for (const auto& watched : folders) {
    // Judged by what the folder is now: a folder replaced under the same name is not watched.
    const auto now = WatchedFolder::at(watched.path);
    const fs::path& folder = watched.path;
    if (!now) {
      // Gone: what was in it is gone too.
      if (inside(normal, folder.lexically_normal())) return {RevealPlace::Missing, {}};
      continue;
    }
    if (now->device != watched.device || now->inode != watched.inode) continue;
    const fs::path real_folder = real_path(folder).value_or(folder.lexically_normal());
    if (!resolved.empty() ? inside(resolved, real_folder) : inside(normal, folder.lexically_normal())) {
      struct stat info {};
      if (!missing && ::lstat(resolved.c_str(), &info) != 0) missing = true;
      if (missing) return {RevealPlace::Missing, {}};
      return {RevealPlace::Inside, resolved};
    }
  }
  return {};
}

std::string save_into_folder(const WatchedFolder& chosen, const fs::path& name, std::string_view text) {
  // The folder is opened once and the file made from it, so what is checked is what is
  // written to.
  const Fd folder(open_folder(chosen.path));
  struct stat now {};
  if (folder.get() < 0 || ::fstat(folder.get(), &now) != 0) return failure("cannot open the folder", errno);
  if (now.st_dev != chosen.device || now.st_ino != chosen.inode) return kFolderReplaced;
  return save_text_file_at(folder.get(), name.native(), text);
}

}  // namespace tallowby
