#pragma once
// The GTK + WebKitGTK backend's own classes, shared by its files: one per facility (the
// application, the window, the asset scheme, the bridge, host events, drops, navigation).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib_support.hpp"
#include "platform/shell/event_batcher.hpp"
#include "platform/shell/shell.hpp"

namespace tallowby::shell::gtk {

inline constexpr std::string_view kScheme = "tallowby";
inline constexpr std::string_view kOrigin = "tallowby://localhost";
inline constexpr int kExitStartupFailed = 101;

template <class T>
using GObj = glib::Object<T>;
using GStr = glib::String;
using GErr = glib::Error;

[[noreturn]] void end_process(int status);

class GtkWebkitApp;

class GtkWebkitWindow final : public Window {
 public:
  GtkWebkitWindow(GtkWebkitApp& app, const WindowSpec& spec, WebKitWebContext* context);

  const std::string& label() const override { return spec_.label; }
  bool emit(std::string_view event, std::string payload_json) override;

  WebKitWebView* view() const { return view_; }
  GtkWidget* toplevel() const { return window_; }

 private:
  void connect_drops();

  // Host events: queued from any thread, handed to the page in batches, a few evaluations in
  // flight at a time, so a burst costs a few script runs instead of one per event.
  void schedule_delivery();
  void deliver_batch();
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer self);

  void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply);

  // Drops onto the window; WebKit never sees them, so it never navigates to a dropped file.
  gboolean on_drag_motion(GdkDragContext* drag, guint time);
  void on_drag_leave(GdkDragContext* drag);
  gboolean on_drag_drop(GdkDragContext* drag, guint time);
  void on_drag_data(GdkDragContext* drag, GtkSelectionData* data, guint time);
  static bool offers_uris(GdkDragContext* drag);

  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  GtkWebkitApp& app_;
  const WindowSpec spec_;
  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view_ = nullptr;
  std::string emit_failure_;
  EventBatcher events_;

  GdkDragContext* current_drag_ = nullptr;
  guint pending_leave_ = 0;
};

class GtkWebkitApp final : public App {
 public:
  GtkWebkitApp(Config config, AppContext context);

  std::string init();
  Window* get_window(std::string_view label) override;
  [[noreturn]] void run() override;

  const Config& config() const { return config_; }
  const AppContext& context() const { return context_; }
  const std::string& token() const { return token_; }
  const std::string& page_scripts() const { return page_scripts_; }

 private:
  void open_windows();
  void allow_automation(WebKitWebContext* web);

  Config config_;
  AppContext context_;
  std::string token_;
  GObj<WebKitWebContext> web_context_;
  std::string page_scripts_;
  std::vector<std::unique_ptr<GtkWebkitWindow>> windows_;
};

// Serves the page's own scheme from the asset table (gtk_asset_scheme.cpp).
void register_asset_scheme(WebKitWebContext* web, const AppContext& context);

}  // namespace tallowby::shell::gtk
