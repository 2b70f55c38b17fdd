/*
 * Parses the arguments in one pass, where "--" ends options so later words count as the folder
 * even if they begin with a dash. Help returns at once, while version is only remembered, so a
 * later bad argument still fails.
 */
#include "lib/command_line.hpp"

#include <filesystem>

namespace tallowby {

CommandLine parse_command_line(const std::vector<std::string_view>& args) {
  CommandLine line;
  const auto fail = [&](std::string error) {
    CommandLine bad;
    bad.action = CommandLine::Action::Error;
    bad.error = std::move(error);
    return bad;
  };
  bool options = true;
  bool have_folder = false;
  for (const std::string_view arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      CommandLine help;
      help.action = CommandLine::Action::Help;
      return help;
    } else if (options && (arg == "--version" || arg == "-V")) {
      line.action = CommandLine::Action::Version;
    } else if (options && arg == "--watch") {
      line.watch = true;
    } else if (options && arg.size() > 1 && arg.front() == '-') {
      return fail("unknown option '" + std::string(arg) + "'");
    } else if (have_folder) {
      return fail("only one FOLDER may be given");
    } else if (arg.empty()) {
      return fail("FOLDER is empty");
    } else {
      line.folder = arg;
      have_folder = true;
    }
  }
  // Version skips the --watch check, so "--watch -V" prints the version rather than failing.
  if (line.action == CommandLine::Action::Version) return line;
  if (line.watch && !have_folder) return fail("--watch needs a FOLDER to watch");
  return line;
}

std::string usage_text(std::string_view program) {
  std::string p(program);
  return "Usage: " + p + " [--watch] [FOLDER]\n"
         "Watch a folder and show, live, every change inside it.\n"
         "\n"
         "  FOLDER         show this folder, as if it had been dropped on the window\n"
         "  --watch        start watching FOLDER at once\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n";
}

std::string absolute_folder(std::string_view folder, std::string_view cwd) {
  std::filesystem::path path(folder);
  if (path.is_relative()) path = std::filesystem::path(cwd) / path;
  std::string out;
  // Drop "." parts and repeated or trailing slashes; keep "..", which a link may redirect.
  for (const auto& part : path) {
    const std::string text = part.generic_string();
    // Path iteration yields the root as "/" and a trailing slash as an empty part; both are
    // skipped along with ".", so "a/./b/" against "/home" gives "/home/a/b".
    if (text == "/" || text.empty() || text == ".") continue;
    out += '/';
    out += text;
  }
  return out.empty() ? "/" : out;
}

}  // namespace tallowby
