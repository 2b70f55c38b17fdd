/*
 * Turns each dropped URI into a local path with GLib. It keeps only this machine's absolute UTF-8
 * names and lists the other URIs as rejected, both in drop order.
 */
#include "platform/shell/drop_paths.hpp"

#include <glib.h>

#include <cstring>
#include <memory>

namespace tallowby::shell {
namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// A null or empty host, "localhost", or this machine's host name counts as local.
bool local_host(const char* host) {
  return host == nullptr || *host == '\0' || std::strcmp(host, "localhost") == 0 ||
         std::strcmp(host, g_get_host_name()) == 0;
}

}  // namespace

DropPaths drop_paths(const std::vector<std::string>& uris) {
  DropPaths out;
  for (const auto& uri : uris) {
    char* host_raw = nullptr;
    // Decodes the escapes and refuses an escaped "/" or NUL.
    GCharPtr file(g_filename_from_uri(uri.c_str(), &host_raw, nullptr));
    // Owning the host means it is freed whether the URI is kept or rejected.
    const GCharPtr host(host_raw);
    if (!file || !local_host(host.get()) || !g_path_is_absolute(file.get()) ||
        !g_utf8_validate(file.get(), -1, nullptr)) {
      out.rejected.push_back(uri);
      continue;
    }
    out.paths.emplace_back(file.get());
  }
  return out;
}

}  // namespace tallowby::shell
