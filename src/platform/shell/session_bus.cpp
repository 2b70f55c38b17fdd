/*
 * Sets GSETTINGS_BACKEND to "memory" only when the bus address is unset, empty or "disabled:" and
 * no "bus" socket exists in the user's runtime folder; otherwise returns untouched.
 */
#include "platform/shell/session_bus.hpp"

#include <glib.h>

#include <string_view>

#include "platform/glib_support.hpp"

namespace tallowby::shell {

void keep_settings_in_memory_without_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0' && std::string_view(address) != "disabled:") return;
  // The bus's usual place when no address is given.
  const glib::String socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  if (g_file_test(socket.get(), G_FILE_TEST_EXISTS)) return;
  g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
}

}  // namespace tallowby::shell
