#pragma once
// The desktop's side of the change list's commands on Windows: the save dialog and showing a
// path in Explorer.

#include <functional>

#include "commands/list_commands.hpp"
#include "platform/shell/shell.hpp"

namespace tallowby::desktop {

// IFileSaveDialog over the window `window` gives (none yet: the dialog answers "" and reveal
// fails), and SHOpenFolderAndSelectItems on the path's item.
DesktopActions windows_desktop_actions(std::function<shell::Window*()> window);

}  // namespace tallowby::desktop
