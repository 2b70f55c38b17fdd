#pragma once

namespace tallowby {

// Reads the command line, joins the host's pieces and runs the window's event loop; never
// returns. --help and --version print and end the process with status 0, a bad command line
// with status 2; a start-up failure writes its message to standard error and ends the process
// with status 101.
[[noreturn]] void start_host(int argc, char** argv);

}  // namespace tallowby
