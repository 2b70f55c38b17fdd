/*
 * Renders a WatchError as one diagnostic line: the kind's name, then its message in parentheses
 * for Generic, Io and InvalidConfig, then the quoted paths.
 */
#include "watch/change_event.hpp"

#include "watch/path_text.hpp"

namespace tallowby {

std::string describe(const WatchError& error) {
  std::string out;
  switch (error.kind) {
    case WatchErrorKind::Generic: out = "Generic(" + error.message + ")"; break;
    case WatchErrorKind::Io: out = "Io(" + error.message + ")"; break;
    case WatchErrorKind::PathNotFound: out = "PathNotFound"; break;
    case WatchErrorKind::WatchNotFound: out = "WatchNotFound"; break;
    case WatchErrorKind::InvalidConfig: out = "InvalidConfig(" + error.message + ")"; break;
    case WatchErrorKind::MaxFilesWatch: out = "MaxFilesWatch"; break;
  }
  // The paths follow as UTF-8 text, quoted and comma-separated; an error without paths ends in "
  // about []".
  out += " about [";
  for (std::size_t i = 0; i < error.paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + path_to_text(error.paths[i]) + '"';
  }
  out += ']';
  return out;
}

}  // namespace tallowby
