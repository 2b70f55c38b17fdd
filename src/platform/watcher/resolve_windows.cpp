#include <system_error>

#include "platform/watcher/watcher.hpp"

namespace tallowby {

// Windows keys keep the lexical form: drive letters and both separators make the POSIX rule
// (never fold "..") a different job there, and the Windows watcher opens the folder by this name.
std::optional<std::filesystem::path> resolve_watch_path(const std::filesystem::path& path) {
  // Nothing is ever found at the empty path; keep it so watch fails and unwatch finds nothing.
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace tallowby
