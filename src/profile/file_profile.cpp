#include "profile/file_profile.hpp"

#include <nlohmann/json.hpp>

#include "commands/envelope.hpp"

namespace tallowby {

std::string fetch_file_profile(const std::string& path) { return fetch_file_profile(path, read_file_meta); }

std::string fetch_file_profile(const std::string& path, const MetaReader& read_meta) {
  if (!read_meta(path)) return envelope(kCodeFailed, nullptr, "file not existing");
  // Read again: the entry may have changed since, and the answer must describe it as it is now.
  const auto meta = read_meta(path);
  if (!meta) return envelope(kCodeFailed, nullptr, "read meta failed");

  // The readers follow links, so a link itself rarely reaches here; "Other" stays for one
  // the system could not follow.
  const char* kind = meta->is_directory && !meta->is_symlink ? "Directory" : !meta->is_symlink ? "File" : "Other";
  return envelope(kCodeOk, {{"file_type", kind}}, "");
}

}  // namespace tallowby
