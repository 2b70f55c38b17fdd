#include <string>
#include <string_view>
#include <system_error>

#include "platform/watcher/watcher.hpp"

namespace tallowby {

std::optional<std::filesystem::path> resolve_watch_path(const std::filesystem::path& path) {
  // Nothing is ever found at the empty path; keep it so watch fails and unwatch finds nothing.
  if (path.empty()) return path;
  std::string raw = path.native();
  if (raw.front() != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    raw = cwd.native() + "/" + raw;
  }
  // Only "." and empty components go. ".." stays: after a link it names another folder than
  // the text suggests, and only the system knows which.
  std::string out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    const std::string_view part(raw.data() + start, end - start);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    start = end + 1;
  }
  // push_back rather than assigning "/": GCC 12 takes the assignment for an overlapping copy.
  if (out.empty()) out.push_back('/');
  return std::filesystem::path(out);
}

}  // namespace tallowby
