#pragma once
// The web-view shell on Windows with WebView2: one window per window spec, the page served
// from the asset table under https://tallowby.localhost/, the command bridge and host events.

#include <functional>
#include <string>

#include "platform/shell/shell.hpp"

namespace tallowby::shell {

// The application, or why it could not be built. Without WebView2Loader.dll beside the
// executable or without a WebView2 runtime, says so in a message box and ends with 101.
BuildResult build_webview2_app(Config config, AppContext context);

// Hands a link to the desktop's default program for it (ShellExecuteW, "open").
bool open_with_default_handler(const std::string& uri);

// Opens the folder chooser (IFileOpenDialog) over `window` from any thread; calls `done`
// once on the window's thread with the chosen absolute path, or "" when it was cancelled.
void pick_folder(Window& window, std::function<void(std::string)> done);

}  // namespace tallowby::shell
