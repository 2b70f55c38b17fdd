#pragma once
// The desktop's side of the change list's commands on GTK and GIO: the save dialog and
// showing a path in the file manager.

#include "commands/list_commands.hpp"

namespace tallowby::desktop {

// GtkFileChooserNative in save mode over the active window, and
// org.freedesktop.FileManager1.ShowItems on the session bus, falling back to opening the
// containing folder with the default program.
DesktopActions gtk_desktop_actions();

}  // namespace tallowby::desktop
