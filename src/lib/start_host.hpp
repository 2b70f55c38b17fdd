#pragma once

namespace tallowby {

// Joins the host's pieces and runs the window's event loop; never returns. A start-up
// failure writes its message to standard error and ends the process with status 101.
[[noreturn]] void start_host();

}  // namespace tallowby
