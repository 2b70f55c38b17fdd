// A stand-in file manager for the end-to-end tests: owns org.freedesktop.FileManager1 on the
// session bus the test started, prints "ready" once the name is its own, then one line
// "ShowItems URI..." for each call, and answers each call as a file manager does.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

// All three methods take the same string array and string arguments, so one handler serves them
// all.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)XML";

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const char* startup_id = nullptr;
  // The "as" part gives an iterator the handler must free. "&s" borrows the startup id from
  // parameters without copying it.
  g_variant_get(parameters, "(as&s)", &uris, &startup_id);
  // The method name and its URIs go on one line, flushed at once so a test reading the pipe sees
  // each call as it happens.
  std::printf("%s", method);
  const char* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) std::printf(" %s", uri);
  std::printf("\n");
  std::fflush(stdout);
  g_variant_iter_free(uris);
  // A null value sends an empty reply, ending the caller's wait.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, &error);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (info == nullptr || bus == nullptr) {
    std::fprintf(stderr, "file manager stub: %s\n", error ? error->message : "no bus");
    return 1;
  }
  // Only method calls are handled. No property getters or setters are given.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // A zero id means registration failed and error is set.
  if (g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                        nullptr, &error) == 0) {
    std::fprintf(stderr, "file manager stub: %s\n", error->message);
    return 1;
  }
  // With DO_NOT_QUEUE the stub does not wait in line if another process owns the name. The lost
  // callback then exits, so "ready" is printed only once the name is truly the stub's.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char* name, gpointer) {
        std::fprintf(stderr, "file manager stub: lost %s\n", name);
        std::exit(1);
      },
      nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
