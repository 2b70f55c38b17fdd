// The metadata reader of fetch_file_profile on POSIX systems.
#include <sys/stat.h>

#include "profile/file_profile.hpp"

namespace tallowby {

std::optional<FileMeta> read_file_meta(const std::string& path) {
  // A NUL would cut the path short at the system call and describe some other entry.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat meta {};
  if (::stat(path.c_str(), &meta) != 0) return std::nullopt;
  return FileMeta{S_ISDIR(meta.st_mode), S_ISLNK(meta.st_mode)};
}

}  // namespace tallowby
