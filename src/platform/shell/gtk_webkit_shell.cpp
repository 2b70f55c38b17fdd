/*
 * Runs the GTK and WebKitGTK application: a web context with per-application storage, a custom
 * scheme serving the bundled assets, and one toplevel window with a web view per window spec.
 * build_gtk_webkit_app creates the app and calls init; run then opens the windows, runs the setup
 * hook and enters the GTK main loop. Each window answers bridge messages only from its own origin
 * with the process token, routing invoke calls to the dispatcher and plugin calls to the named
 * plugin, each answered once through a PageReply. Host events queue under a mutex from any thread
 * and reach the page as batched script evaluations.
 */
#include "platform/shell/gtk_webkit_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/glib_support.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/drop_paths.hpp"
#include "platform/shell/session_bus.hpp"
#include "platform/shell/window_state.hpp"

namespace tallowby::shell {
namespace {

constexpr std::string_view kScheme = "tallowby";
constexpr std::string_view kOrigin = "tallowby://localhost";
constexpr int kExitStartupFailed = 101;
// The most host-event evaluations allowed to run at once in one window; emit, deliver_batch and
// on_delivered all check it before scheduling.
constexpr int kMaxInFlight = 4;

// ---- RAII for GLib handles ----

template <class T>
using GObj = glib::Object<T>;
using GStr = glib::String;
using GErr = glib::Error;

// Deleter so a unique_ptr releases the one reference it holds on a WebKit reply.
struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const {
    if (r) webkit_script_message_reply_unref(r);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

using glib::on_main_thread;

// _exit skips static destructors and atexit handlers, so standard output and error are flushed by
// hand first.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Watches, the change thread and any chime end with the process; nothing is saved.
  _exit(status);
}

// Returns 32 lowercase hex characters from 16 bytes, high nibble first: a byte 0x3c yields "3c".
// The loop covers short reads from getrandom; a zero or failing call ends it and the GLib fallback
// overwrites all 16 bytes.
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

bool own_origin(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.starts_with(kOrigin) && (text.size() == kOrigin.size() || text[kOrigin.size()] == '/' ||
                                       text[kOrigin.size()] == '?' || text[kOrigin.size()] == '#');
}

// Empty for a missing or non-string property, so callers cannot tell absent from empty. The result
// ends at the first NUL character, because it is built from a C string; string_bytes keeps NULs.
std::string property_text(JSCValue* object, const char* name) {
  GObj<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GStr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

// The whole string, NULs included, as UTF-8.
std::optional<std::string> string_bytes(JSCValue* value) {
  // Nullopt for null, a non-string or a failed conversion; the GBytes is released once its
  // contents are copied.
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// The argument values the bridge script sent beside the JSON record: [key, text, key, text, ...].
std::vector<DetachedArg> detached_args(JSCValue* message) {
  // Pairs are read while both indexes are below the length, so an odd trailing item is left out,
  // and a pair whose key or text is not a string is skipped without refusing the call.
  std::vector<DetachedArg> out;
  GObj<JSCValue> list(jsc_value_object_get_property(message, "detached"));
  if (!list || !jsc_value_is_array(list.get())) return out;
  GObj<JSCValue> length(jsc_value_object_get_property(list.get(), "length"));
  // A missing or non-number length reads as 0, giving no pairs.
  const int count = length && jsc_value_is_number(length.get()) ? jsc_value_to_int32(length.get()) : 0;
  for (int i = 0; i + 1 < count; i += 2) {
    GObj<JSCValue> key(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i)));
    GObj<JSCValue> text(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i + 1)));
    auto key_text = string_bytes(key.get());
    auto value_text = string_bytes(text.get());
    if (key_text && value_text) out.emplace_back(std::move(*key_text), std::move(*value_text));
  }
  return out;
}

// ---- replies to the page ----

// Replies on the main thread, once. A call dropped without an answer still settles the
// page's promise, so nothing on the page waits forever.
class PageReply {
 public:
  // Takes its own reference on both the reply and the context, so it can answer after the signal
  // that handed them over has returned.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GOBJ_REF(context)) {}
  // send clears reply_, so this fallback answer goes out only when nobody answered.
  ~PageReply() {
    if (reply_) send(false, "the host dropped the call");
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Answers with a value of the page's context built from JSON such as {"ok":false,"text":"no"}.
  // Invalid UTF-8 in text is replaced rather than throwing, and reply_ is reset afterwards, so a
  // second send does nothing.
  void send(bool ok, const std::string& text) {
    if (!reply_) return;
    const std::string json = nlohmann::json{{"ok", ok}, {"text", text}}.dump(-1, ' ', false,
                                                                            nlohmann::json::error_handler_t::replace);
    GObj<JSCValue> value(jsc_value_new_from_json(context_.get(), json.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  static JSCContext* GOBJ_REF(JSCContext* c) { return JSC_CONTEXT(g_object_ref(c)); }
  ReplyPtr reply_;
  GObj<JSCContext> context_;
};

// The call handed to the dispatcher, which may answer from another thread: settle moves the reply
// into a task on the main thread and drops this call's share at once, so only the first answer or
// refuse reaches the page.
class BridgeCall final : public CommandCall {
 public:
  BridgeCall(std::string name, std::string args, std::vector<DetachedArg> detached, std::shared_ptr<PageReply> reply)
      : name_(std::move(name)), args_(std::move(args)), detached_(std::move(detached)), reply_(std::move(reply)) {}
  ~BridgeCall() override {
    // The reply must be released on the main thread, where WebKit objects live.
    if (reply_) on_main_thread([reply = std::move(reply_)]() mutable { reply.reset(); });
  }

  const std::string& name() const override { return name_; }
  const std::string& args() const override { return args_; }
  // Leaves detached_ empty, so a second take returns nothing.
  std::vector<DetachedArg> take_detached_args() override { return std::exchange(detached_, {}); }
  void answer(std::string text) override { settle(true, std::move(text)); }
  void refuse(std::string text) override { settle(false, std::move(text)); }

 private:
  // reply_ is moved into the posted task and left null, so later settles and the destructor do
  // nothing.
  void settle(bool ok, std::string text) {
    if (!reply_) return;
    on_main_thread([reply = std::move(reply_), ok, text = std::move(text)]() { reply->send(ok, text); });
  }

  std::string name_;
  std::string args_;
  std::vector<DetachedArg> detached_;
  std::shared_ptr<PageReply> reply_;
};

// ---- the window ----

class GtkWebkitApp;

// One toplevel GTK window holding one web view, with its own bridge handler, host-event queue and
// drag state.
class GtkWebkitWindow final : public Window {
 public:
  GtkWebkitWindow(GtkWebkitApp& app, const WindowSpec& spec, WebKitWebContext* context);

  const std::string& label() const override { return spec_.label; }
  bool emit(std::string_view event, std::string payload_json) override;

  WebKitWebView* view() const { return view_; }
  GtkWidget* toplevel() const { return window_; }

 private:
  // Host events: queued from any thread, handed to the page in batches, one evaluation in
  // flight at a time, so a burst costs a few script runs instead of one per event.
  void schedule_delivery();
  void deliver_batch();
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer self);

  void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // Runs on the main thread inside on_script_message and answers before returning.
  void handle_plugin(JSCValue* message, const std::shared_ptr<PageReply>& reply);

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
  // The last delivery error logged, so the same error is not logged again for every batch.
  std::string emit_failure_;

  // Guards queued_, delivery_scheduled_ and deliveries_in_flight_, which emit touches from its
  // caller's thread and delivery touches on the main loop.
  std::mutex mutex_;
  std::deque<std::string> queued_;  // "[event,payload]" items
  // True while a posted idle delivery has not yet run; it is set only together with a
  // schedule_delivery call, so at most one is posted at a time.
  bool delivery_scheduled_ = false;
  // Evaluations sent to the page and not yet finished.
  int deliveries_in_flight_ = 0;

  // The drag most recently announced with drag-enter; cleared when that drag drops or leaves.
  GdkDragContext* current_drag_ = nullptr;
  // Idle source id of a deferred drag-leave, or 0 when none is pending.
  guint pending_leave_ = 0;
};

// ---- the application ----

class GtkWebkitApp final : public App {
 public:
  GtkWebkitApp(Config config, AppContext context) : config_(std::move(config)), context_(std::move(context)) {}

  std::string init();
  Window* get_window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }
  [[noreturn]] void run() override;

  const Config& config() const { return config_; }
  const AppContext& context() const { return context_; }
  const std::string& token() const { return token_; }
  const std::string& page_scripts() const { return page_scripts_; }

 private:
  // URI scheme handler for kScheme; self is the app.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void open_windows();

  Config config_;
  AppContext context_;
  std::string token_ = random_token();
  GObj<WebKitWebContext> web_context_;
  std::string page_scripts_;
  std::vector<std::unique_ptr<GtkWebkitWindow>> windows_;
};

// Returns an empty string on success or the reason it failed, and must run before run(), since
// open_windows uses web_context_ and every window injects page_scripts_.
std::string GtkWebkitApp::init() {
  if (context_.windows.empty()) return "the application context names no window";
  // Website data and cache live in a folder named by the identity's identifier under the user's
  // data and cache directories, so each application keeps its own storage.
  const GStr data_dir(g_build_filename(g_get_user_data_dir(), context_.identity.identifier.c_str(), nullptr));
  const GStr cache_dir(g_build_filename(g_get_user_cache_dir(), context_.identity.identifier.c_str(), nullptr));
  GObj<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* web = web_context_.get();
  // One page, no browsing: keep WebKit's caches small.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, kScheme.data(), &GtkWebkitApp::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // A secure, CORS-enabled scheme, so that module scripts and style sheets marked
  // `crossorigin` load from it and the page gets a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());

  // Automation is switched on only when the context asks for it and WEBKIT_INSPECTOR_SERVER is set
  // in the environment.
  if (context_.automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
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
                                          // An automation session drives the first window's
                                          // existing view rather than a new one, and gets null if
                                          // no window has been opened yet.
                                          return a->windows_.empty() ? nullptr : a->windows_.front()->view();
                                        }),
                                        app);
                     }),
                     this);
  }

  // The bridge script, built around this process's token, comes first; plugin scripts follow in
  // config order.
  page_scripts_ = bridge_script(token_);
  for (const auto& plugin : config_.plugins) page_scripts_ += plugin.page_script;
  return {};
}

// Serves an asset for each request on the page's scheme; a missing asset and one that fails to
// decompress finish with the same not-found error.
void GtkWebkitApp::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  const auto& assets = static_cast<GtkWebkitApp*>(self)->context_.assets;
  // The raw path is percent-encoded; a name with an escaped NUL matches nothing.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  const GStr decoded(raw ? g_uri_unescape_string(raw, nullptr) : nullptr);
  // With no path at all the root entry "/" is looked up.
  const Asset* asset = find_asset(assets, decoded ? decoded.get() : "/");
  auto bytes = asset ? decompress(*asset) : std::nullopt;
  if (!bytes) {
    GErr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page's files are damaged"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize size = bytes->size();
  // The decompressed text moves to the heap and the GBytes frees it through the free function, so
  // the stream reads it after this handler returns without copying it.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                              owned);
  GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  // The memory stream holds its own reference to the bytes, so this one is dropped.
  g_bytes_unref(gbytes);
  // The declared length is the decompressed size, the same value sent as Content-Length below.
  GObj<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // The type as a header too, so the page's fetch() sees it; the response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkWebkitApp::open_windows() {
  for (const auto& spec : context_.windows) {
    windows_.push_back(std::make_unique<GtkWebkitWindow>(*this, spec, web_context_.get()));
  }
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
  // When the main loop returns the process ends with status 0; the app and its windows are not
  // destroyed.
  end_process(0);
}

// ---- window ----

GtkWebkitWindow::GtkWebkitWindow(GtkWebkitApp& app, const WindowSpec& spec, WebKitWebContext* context)
    : app_(app), spec_(spec) {
  // The title, default size and resizability come from the spec, and the window's role is set to
  // its label.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(spec_.width), static_cast<gint>(spec_.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
  const GStr role(g_strdup(spec_.label.c_str()));
  gtk_window_set_role(GTK_WINDOW(window_), role.get());
  // Geometry is kept in a file keyed by the application identifier and the window label, so each
  // window restores its own.
  keep_window_geometry(GTK_WINDOW(window_), window_state_file(app.context().identity.identifier, spec_.label));
  add_close_keys(GTK_WINDOW(window_));
  // Closing the window ends the program at once, whatever is still being watched or played.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_process(0); }), nullptr);

  // Each window has its own bridge, so a message is always answered by the window it came from.
  GObj<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // A fresh content manager per window: the app's page scripts go into the top frame only,
  // injected at document start, before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(app.page_scripts().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  // The content manager keeps its own reference to the script.
  webkit_user_script_unref(script);
  // The handler is registered under kBridgeHandler while the signal below is connected with the
  // literal detail "tallowby"; the two must name the same handler for messages to arrive.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler.data(), nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::tallowby",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     // TRUE stops further handlers; the reply itself is settled by the PageReply
                     // on_script_message creates.
                     static_cast<GtkWebkitWindow*>(self)->on_script_message(message, reply);
                     return TRUE;
                   }),
                   this);
  // The view is marked as driven by automation whenever the context allows automation, which init
  // turns on only under its own conditions.
  const bool automated = webkit_web_context_is_automation_allowed(context);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, app.context().developer_tools);
  // Back and forward swipes are turned off, leaving navigation to the page.
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // With developer tools on, the page's console goes to standard output too.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, app.context().developer_tools);

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     return static_cast<GtkWebkitWindow*>(self)->on_decide_policy(d, t);
                   }),
                   this);
  // window.close() from the page, or a WebDriver session ending, closes the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                   window_);
  // No second window: a page asking for one gets nothing.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  if (!app.context().developer_tools) {
    // Without developer tools the page's own menu only: no reload, back or inspect.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) -> gboolean {
                       // The menu is kept over editable fields and selections so copy and paste
                       // remain; anywhere else it is emptied and TRUE keeps it from showing.
                       return webkit_hit_test_result_context_is_editable(hit) ||
                                      webkit_hit_test_result_context_is_selection(hit)
                                  ? FALSE
                                  : (webkit_context_menu_remove_all(menu), TRUE);
                     }),
                     nullptr);
  }

  // Drag handlers are connected only when the spec allows file drops; without them the view
  // handles drags on its own.
  if (spec_.file_drop) {
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer self) {
                       return static_cast<GtkWebkitWindow*>(self)->on_drag_motion(drag, time);
                     }),
                     this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, guint, gpointer self) {
                       g_signal_stop_emission_by_name(widget, "drag-leave");
                       static_cast<GtkWebkitWindow*>(self)->on_drag_leave(drag);
                     }),
                     this);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer self) {
                       return static_cast<GtkWebkitWindow*>(self)->on_drag_drop(drag, time);
                     }),
                     this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                    guint time, gpointer self) {
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                       static_cast<GtkWebkitWindow*>(self)->on_drag_data(drag, data, time);
                     }),
                     this);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string url = std::string(kOrigin) + spec_.url;
  webkit_web_view_load_uri(view_, url.c_str());
  // An invisible window is neither shown nor focused here.
  if (spec_.visible) {
    gtk_widget_show_all(window_);
    if (spec_.focused) gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
}

// Builds one "[event,payload]" item: the event name is JSON-escaped with invalid UTF-8 replaced,
// payload_json is inserted as is, and an empty payload becomes null, so emit("drag-leave", "null")
// queues ["drag-leave",null]. Returns true in every case.
bool GtkWebkitWindow::emit(std::string_view event, std::string payload_json) {
  std::string item = "[";
  item += nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  item += ',';
  item += payload_json.empty() ? "null" : payload_json;
  item += ']';
  bool schedule = false;
  {
    const std::lock_guard lock(mutex_);
    queued_.push_back(std::move(item));
    // Schedules only when no idle delivery is pending and fewer than kMaxInFlight evaluations are
    // running; otherwise the pending run or a finishing evaluation picks this item up.
    if (!delivery_scheduled_ && deliveries_in_flight_ < kMaxInFlight) schedule = delivery_scheduled_ = true;
  }
  if (schedule) schedule_delivery();
  return true;
}

// Posts deliver_batch to GLib's default main context at default priority, so it runs on the main
// loop whichever thread called emit.
void GtkWebkitWindow::schedule_delivery() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkWebkitWindow*>(self)->deliver_batch();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkWebkitWindow::deliver_batch() {
  // Bounded, so one evaluation never holds the page's thread for long.
  const std::size_t max_events = std::max<std::size_t>(1, app_.context().max_event_batch);
  // 4 << 20 is 4,194,304 bytes; the size is checked before each append, so a batch can pass it by
  // one item.
  constexpr std::size_t kMaxBytes = 4u << 20;
  std::string batch = "[";
  {
    const std::lock_guard lock(mutex_);
    delivery_scheduled_ = false;
    std::size_t count = 0;
    // With a limit of 100 events and 250 queued, three runs deliver 100, 100 and 50, provided no
    // byte limit is reached first.
    while (!queued_.empty() && count < max_events && batch.size() < kMaxBytes) {
      if (count++) batch += ',';
      batch += queued_.front();
      queued_.pop_front();
    }
    // Nothing queued: the run ends without evaluating, and delivery_scheduled_ is already cleared,
    // so the next emit schedules again.
    if (count == 0) return;
    // Counted before the lock is released, so concurrent emits see this evaluation as running.
    ++deliveries_in_flight_;
  }
  batch += ']';
  {
    // A few runs in flight hide the round trip to the web process; more would only queue there.
    const std::lock_guard lock(mutex_);
    // Leftover events get the next idle run now instead of waiting for this evaluation to finish.
    if (!queued_.empty() && !delivery_scheduled_ && deliveries_in_flight_ < kMaxInFlight) {
      delivery_scheduled_ = true;
      schedule_delivery();
    }
  }
  // The result of the evaluation is read only for an error, in on_delivered.
  const std::string script = delivery_script(batch);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &GtkWebkitWindow::on_delivered, this);
}

void GtkWebkitWindow::on_delivered(GObject* source, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<GtkWebkitWindow*>(self_ptr);
  GError* raw = nullptr;
  // The returned value is taken only so that it is released.
  GObj<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  const GErr error(raw);
  if (error && error->message && self->emit_failure_ != error->message) {
    // Once per distinct reason: a page that is still loading rejects every batch alike.
    self->emit_failure_ = error->message;
    std::cerr << "failed to deliver events to the page: " << error->message << std::endl;
  }
  bool more = false;
  {
    const std::lock_guard lock(self->mutex_);
    --self->deliveries_in_flight_;
    // After an evaluation finishes, a new run is posted if events remain and none is pending.
    if (!self->queued_.empty() && !self->delivery_scheduled_) more = self->delivery_scheduled_ = true;
  }
  if (more) self->schedule_delivery();
}

void GtkWebkitWindow::on_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The PageReply is made first, so every refusal path below still answers the page.
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(message));
  // Only our own page, in this window, holding this process's token, may call the host.
  if (!jsc_value_is_object(message) || property_text(message, "token") != app_.token() ||
      !own_origin(webkit_web_view_get_uri(view_))) {
    page_reply->send(false, "the host answers only its own page");
    return;
  }
  // A missing kind reads as empty and falls to the unknown-message refusal.
  const std::string kind = property_text(message, "kind");
  if (kind == "plugin") {
    handle_plugin(message, page_reply);
    return;
  }
  if (kind != "invoke") {
    page_reply->send(false, "unknown bridge message");
    return;
  }
  std::string args = property_text(message, "args");
  // Missing, non-string and empty args all become "{}".
  if (args.empty()) args = "{}";
  // The command name comes through property_text, so a missing one becomes an empty name.
  auto call = std::make_unique<BridgeCall>(property_text(message, "command"), std::move(args), detached_args(message),
                                           page_reply);
  // The call now holds the only share of the reply, so the reply lives exactly as long as the
  // call.
  page_reply.reset();
  const auto& config = app_.config();
  // Without a dispatcher or managed state the call is refused at once; refuse posts the answer to
  // the main loop like any other.
  if (!config.dispatch || config.managed_state == nullptr) {
    call->refuse("Command " + call->name() + " not found");
    return;
  }
  // Ownership passes to the dispatcher; a call destroyed without an answer still settles the page
  // through the PageReply destructor.
  config.dispatch(std::move(call), *config.managed_state);
}

// The first plugin whose name matches and that has a call is run; plugins without a call are
// passed over. Operation and argument are read only once a match is found, and an unknown name is
// refused by name.
void GtkWebkitWindow::handle_plugin(JSCValue* message, const std::shared_ptr<PageReply>& reply) {
  const std::string name = property_text(message, "plugin");
  for (const auto& plugin : app_.config().plugins) {
    if (plugin.name != name || !plugin.call) continue;
    const PluginReply result = plugin.call(property_text(message, "operation"), property_text(message, "argument"));
    reply->send(result.ok, result.text);
    return;
  }
  reply->send(false, "plugin " + name + " not found");
}

// True when text/uri-list is among the drag's targets; only such drags are accepted.
bool GtkWebkitWindow::offers_uris(GdkDragContext* drag) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean GtkWebkitWindow::on_drag_motion(GdkDragContext* drag, guint time) {
  // A drag without a URI list is answered with no action but still claimed, so the view does not
  // take it either.
  if (!offers_uris(drag)) {
    gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (pending_leave_ != 0) {
    // Back in before the leave was told: the same drag goes on.
    g_source_remove(pending_leave_);
    pending_leave_ = 0;
  } else if (current_drag_ != drag) {
    current_drag_ = drag;
    // drag-enter carries an empty paths list; the paths come only with drag-drop.
    emit("drag-enter", R"({"paths":[]})");
  }
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkWebkitWindow::on_drag_leave(GdkDragContext* drag) {
  // Ignored for a drag other than the announced one or when a leave is already pending; motion or
  // a drop before the idle run cancels it through pending_leave_.
  if (current_drag_ != drag || pending_leave_ != 0) return;
  // GTK signals a leave right before every drop; tell the page only when no drop follows.
  pending_leave_ = g_idle_add(
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkWebkitWindow*>(self_ptr);
        self->pending_leave_ = 0;
        self->current_drag_ = nullptr;
        self->emit("drag-leave", "null");
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean GtkWebkitWindow::on_drag_drop(GdkDragContext* drag, guint time) {
  // Cancels the leave signalled just before the drop, so the page sees drag-drop and no
  // drag-leave.
  if (pending_leave_ != 0) {
    g_source_remove(pending_leave_);
    pending_leave_ = 0;
  }
  // A drop without URIs still ends with a drag-drop event holding no paths, so the page leaves its
  // drag state.
  if (!offers_uris(drag)) {
    gtk_drag_finish(drag, FALSE, FALSE, time);
    current_drag_ = nullptr;
    emit("drag-drop", R"({"paths":[]})");
    return TRUE;
  }
  // The URIs arrive later through drag-data-received, handled by on_drag_data.
  gtk_drag_get_data(GTK_WIDGET(view_), drag, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkWebkitWindow::on_drag_data(GdkDragContext* drag, GtkSelectionData* data, guint time) {
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  const DropPaths dropped = drop_paths(uris);
  for (const auto& uri : dropped.rejected) {
    std::cerr << "drop: left out " << uri << ": not a local path with a UTF-8 name" << std::endl;
  }
  // The drop counts as a success only when at least one path survived drop_paths; rejected URIs
  // are only logged.
  gtk_drag_finish(drag, !dropped.paths.empty(), FALSE, time);
  current_drag_ = nullptr;
  emit("drag-drop", nlohmann::json{{"paths", dropped.paths}}.dump());
}

gboolean GtkWebkitWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Only navigation and new-window decisions are judged here; FALSE leaves every other decision to
  // WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation within the window to our own origin loads; a new-window request is always
  // ignored, even for our origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Another origin never loads here; a web link the user followed goes to their browser.
  const std::string_view text(uri ? uri : "");
  // Only http and https links that came from a user gesture are handed on, to every plugin named
  // "opener" that has a call; the calls' results are discarded.
  if ((text.starts_with("http://") || text.starts_with("https://")) && webkit_navigation_action_is_user_gesture(action)) {
    for (const auto& plugin : app_.config().plugins) {
      if (plugin.name == "opener" && plugin.call) (void)plugin.call("open", text);
    }
  }
  return TRUE;
}

}  // namespace

BuildResult build_gtk_webkit_app(Config config, AppContext context) {
  keep_settings_in_memory_without_session_bus();
  // When no display can be opened the failure comes back as the error text instead of ending the
  // process.
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display (is DISPLAY set?)");
  auto app = std::make_unique<GtkWebkitApp>(std::move(config), std::move(context));
  if (std::string error = app->init(); !error.empty()) return error;
  return std::unique_ptr<App>(std::move(app));
}

// Returns false and logs when no program could be launched, using GLib's error text when it gave
// one.
bool open_with_default_handler(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  const GErr error(raw);
  if (!ok) std::cerr << "opener: " << uri << ": " << (error ? error->message : "no program for it") << std::endl;
  return ok;
}

GtkWindow* gtk_window_of(Window& window) {
  // Null for a Window that belongs to another backend.
  auto* gtk = dynamic_cast<GtkWebkitWindow*>(&window);
  return gtk != nullptr ? GTK_WINDOW(gtk->toplevel()) : nullptr;
}

}  // namespace tallowby::shell
