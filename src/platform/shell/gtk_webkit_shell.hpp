#pragma once
// The web-view shell on GTK 3 + WebKitGTK: one GTK window per window spec, the page served
// from the asset table under tallowby://localhost/, the command bridge and host events.

#include <functional>
#include <string>

#include "platform/shell/shell.hpp"

namespace tallowby::shell {

// Needs a display; the application, or why it could not be built.
BuildResult build_gtk_webkit_app(Config config, AppContext context);

// Hands a link to the desktop's default program for it (GIO; no shell involved).
bool open_with_default_handler(const std::string& uri);

// Opens the desktop's folder chooser over `window` (GTK's native chooser: a portal where one
// runs) without blocking, from any thread; calls `done` once on the UI thread with the chosen
// absolute path, or "" when it was cancelled.
void pick_folder(Window& window, std::function<void(std::string)> done);

}  // namespace tallowby::shell
