#include "profile/file_profile.hpp"

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "commands/envelope.hpp"

namespace tallowby {

#ifndef _WIN32  // Windows reads through a handle: file_profile_windows.cpp
std::optional<FileMeta> read_file_meta(const std::string& path) {
  // A NUL would cut the path short at the system call and describe some other entry.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat meta {};
  if (::stat(path.c_str(), &meta) != 0) return std::nullopt;
  return FileMeta{S_ISDIR(meta.st_mode), S_ISLNK(meta.st_mode)};
}
#endif

std::string fetch_file_profile(const std::string& path) { return fetch_file_profile(path, read_file_meta); }

std::string fetch_file_profile(const std::string& path, const MetaReader& read_meta) {
  if (!read_meta(path)) return envelope(kCodeFailed, nullptr, "file not existing");
  // Read again: the entry may have changed since, and the answer must describe it as it is now.
  const auto meta = read_meta(path);
  if (!meta) return envelope(kCodeFailed, nullptr, "read meta failed");

  // The system's reader follows links, so only a link it could not follow reads as one.
  const char* kind = meta->is_directory && !meta->is_symlink ? "Directory" : !meta->is_symlink ? "File" : "Other";
  return envelope(kCodeOk, {{"file_type", kind}}, "");
}

}  // namespace tallowby
