// The application: the web context with its data folders, the page scheme and the windows.
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"
#include "platform/shell/gtk_webkit_shell.hpp"

namespace tallowby::shell {
namespace gtk {
namespace {

// Sixteen random bytes as 32 lowercase hex characters, high nibble first: a byte 0x3c gives "3c".
// getrandom may return fewer bytes than asked, so it loops; a zero or failing call ends the loop
// and the fallback refills all sixteen.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // Without the kernel's generator fall back to GLib's; it is still unguessable from a page.
    for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

}  // namespace

// _exit skips static destructors and atexit handlers, so standard output and error are flushed by
// hand first.
void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Watches, the change thread and any chime end with the process; nothing is saved.
  _exit(status);
}

// The token is made once per process; it is built into the bridge script and compared with the
// token each message carries.
GtkWebkitApp::GtkWebkitApp(Config config, AppContext context)
    : config_(std::move(config)), context_(std::move(context)), token_(random_token()) {}

Window* GtkWebkitApp::get_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

// Returns an empty string on success or the reason it failed, and must run before run(), since the
// windows use web_context_ and page_scripts_. Website data and cache go under the user's data and
// cache directories, in a folder named by the identity's identifier.
std::string GtkWebkitApp::init() {
  if (context_.windows.empty()) return "the application context names no window";
  const GStr data_dir(g_build_filename(g_get_user_data_dir(), context_.identity.identifier.c_str(), nullptr));
  const GStr cache_dir(g_build_filename(g_get_user_cache_dir(), context_.identity.identifier.c_str(), nullptr));
  GObj<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* web = web_context_.get();
  // One page, no browsing: keep WebKit's caches small.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web, context_);
  // Automation is switched on only when the context asks for it and WEBKIT_INSPECTOR_SERVER is set
  // in the environment.
  if (context_.automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) allow_automation(web);

  // Plugin page scripts follow the bridge script in config order; every window injects this one
  // text.
  page_scripts_ = bridge_script(token_);
  for (const auto& plugin : config_.plugins) page_scripts_ += plugin.page_script;
  return {};
}

void GtkWebkitApp::allow_automation(WebKitWebContext* web) {
  webkit_web_context_set_automation_allowed(web, TRUE);
  g_signal_connect(web, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto* app = static_cast<GtkWebkitApp*>(self);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, app->context_.identity.product_name.c_str());
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer app_ptr) -> WebKitWebView* {
                                        auto* a = static_cast<GtkWebkitApp*>(app_ptr);
                                        // A session drives the first window's existing view rather
                                        // than a new one, and gets null if no window has been
                                        // opened yet.
                                        return a->windows_.empty() ? nullptr : a->windows_.front()->view();
                                      }),
                                      app);
                   }),
                   this);
}

void GtkWebkitApp::open_windows() {
  for (const auto& spec : context_.windows) {
    windows_.push_back(std::make_unique<GtkWebkitWindow>(*this, spec, web_context_.get()));
  }
  // The setup hook runs after all windows exist; a non-empty error ends the process with
  // kExitStartupFailed.
  if (config_.setup) {
    const std::string error = config_.setup(*this);
    if (!error.empty()) {
      std::cerr << "Failed to setup app: " << error << std::endl;
      end_process(kExitStartupFailed);
    }
  }
}

void GtkWebkitApp::run() {
  // The windows exist before the loop handles anything, so an automation session that starts
  // early still finds its window; the start-up hook follows them.
  open_windows();
  gtk_main();
  end_process(0);
}

}  // namespace gtk

BuildResult build_gtk_webkit_app(Config config, AppContext context) {
  // When no display can be opened the failure comes back as the error text instead of ending the
  // process.
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display (is DISPLAY set?)");
  auto app = std::make_unique<gtk::GtkWebkitApp>(std::move(config), std::move(context));
  if (std::string error = app->init(); !error.empty()) return error;
  return std::unique_ptr<App>(std::move(app));
}

bool open_with_default_handler(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  const gtk::GErr error(raw);
  if (!ok) std::cerr << "opener: " << uri << ": " << (error ? error->message : "no program for it") << std::endl;
  return ok;
}

GtkWindow* gtk_window_of(Window& window) {
  // Null for a Window that belongs to another backend.
  auto* gtk = dynamic_cast<gtk::GtkWebkitWindow*>(&window);
  return gtk != nullptr ? GTK_WINDOW(gtk->toplevel()) : nullptr;
}

}  // namespace tallowby::shell
