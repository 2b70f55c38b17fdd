#pragma once
// The command line: tallowby [--watch] [FOLDER], --help, --version.

#include <string>
#include <string_view>
#include <vector>

namespace tallowby {

struct CommandLine {
  enum class Action { Run, Help, Version, Error } action = Action::Run;
  std::string folder;  // as given; "" when none
  bool watch = false;
  std::string error;   // Error: what was wrong, one line
};

// `args` without the program's name.
CommandLine parse_command_line(const std::vector<std::string_view>& args);

std::string usage_text(std::string_view program);

// FOLDER made absolute against `cwd` and tidied ("a/./b/" is "CWD/a/b"); ".." is kept for the
// system to resolve.
std::string absolute_folder(std::string_view folder, std::string_view cwd);

}  // namespace tallowby
