// The peer of the start-up, memory and list benchmarks: a bare WebKitGTK window, 800 by 600,
// that serves a page folder from disk under its own scheme and injects a given script first.
//   tallowby_bare_window PAGE_DIR [SCRIPT] [WATCH_DIR]
// With WATCH_DIR, every file made in that folder (not below it) goes to the page the way our
// program sends changes: ["data", {change_type, paths}] items, 1,024 to a JSON text, through
// webkit_web_view_evaluate_javascript to window.__tallowby_deliver__, four runs in flight. The
// folder is read on a thread of its own, as our program does, so a busy window loses no change.
// WebDriver may drive it when WEBKIT_INSPECTOR_SERVER is set, as for our own program.
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Folder whose files the bare scheme serves.
std::string page_dir;
// Prefix joined to each created name in the paths sent to the page.
std::string watch_dir;
// The single web view. The automation handler also returns it for new sessions.
WebKitWebView* view = nullptr;
// Items moved from arrivals that are waiting for a free slot. Only deliver and delivered touch it,
// and both run on the GTK main loop.
std::deque<std::string> queued;
std::mutex arrivals_mutex;
std::deque<std::string> arrivals;  // from the reading thread
// True while an idle callback is scheduled but has not yet run deliver. It keeps the reading
// thread to one idle source per wave and is guarded by arrivals_mutex.
bool wake_pending = false;
// Count of evaluate_javascript calls not yet completed; deliver keeps it at or below kMaxInFlight.
int in_flight = 0;
constexpr int kMaxInFlight = 4;
constexpr std::size_t kBatch = 1024;

void append_json_string(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Declared ahead because delivered calls deliver, and deliver passes delivered as its callback.
void deliver();

// Frees the result and any error, so a failed script still frees its slot. It then calls deliver
// to send more.
void delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  --in_flight;
  deliver();
}

void deliver() {
  {
    const std::lock_guard lock(arrivals_mutex);
    // Cleared under the lock before arrivals is emptied, so anything appended afterwards schedules
    // a fresh wake.
    wake_pending = false;
    for (auto& item : arrivals) queued.push_back(std::move(item));
    arrivals.clear();
  }
  // With 5000 items queued and nothing in flight, four batches of 1024 go out. The other 904 wait
  // for a completion.
  while (in_flight < kMaxInFlight && !queued.empty()) {
    std::string batch = "[";
    for (std::size_t i = 0; i < kBatch && !queued.empty(); ++i) {
      if (i) batch += ',';
      batch += queued.front();
      queued.pop_front();
    }
    batch += ']';
    // The batch goes into the script as a JSON string literal, and the page's JSON.parse turns it
    // back into an array.
    std::string script = "window.__tallowby_deliver__(JSON.parse(";
    append_json_string(script, batch);
    // The trailing undefined makes the evaluation's result undefined, whatever the delivery
    // function returns.
    script += "));undefined";
    ++in_flight;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, delivered, nullptr);
  }
}

void read_changes(int fd) {
  // The buffer is aligned so the casts to inotify_event below are valid.
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    // A blocking read. An error or a zero return ends the thread.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    std::deque<std::string> items;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Only creations that carry a name become items; other records are stepped over.
      if ((e->mask & IN_CREATE) && e->len > 0) {
        std::string item = R"(["data",{"change_type":"创建文件/文件夹","paths":[)";
        append_json_string(item, watch_dir + "/" + e->name);
        item += "]}]";
        items.push_back(std::move(item));
      }
      // Each record is the fixed header followed by len bytes of name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    bool wake = false;
    {
      const std::lock_guard lock(arrivals_mutex);
      for (auto& item : items) arrivals.push_back(std::move(item));
      // Only the first batch after a deliver schedules an idle callback; later ones join arrivals.
      if (!wake_pending) wake = wake_pending = true;
    }
    if (wake) {
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean {
        deliver();
        return G_SOURCE_REMOVE;
      }, nullptr, nullptr);
    }
  }
}

// Serves the request path from page_dir, where an empty path or "/" means index.html. Any file
// that can't be read is answered with index.html.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* file = g_build_filename(page_dir.c_str(), path.c_str(), nullptr);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file, &data, &size, nullptr)) {
    g_free(file);
    file = g_build_filename(page_dir.c_str(), "index.html", nullptr);
    g_file_get_contents(file, &data, &size, nullptr);
  }
  // The content type is guessed from the file name alone. A .js file is then forced to
  // text/javascript.
  gchar* type = g_content_type_guess(file, nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  if (g_str_has_suffix(file, ".js")) {
    g_free(mime);
    mime = g_strdup("text/javascript");
  }
  // The stream takes ownership of data and frees it with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
  g_free(file);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // gtk_init runs first and removes GTK's own options from argv, so the count checked here sees
  // only this program's arguments.
  if (argc < 2) return 2;
  page_dir = argv[1];
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  // Automation is allowed only when this variable is set.
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
                       // Each session's create-web-view returns the existing view, so WebDriver
                       // drives this window.
                       g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return view; }),
                                        nullptr);
                     }),
                     nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (argc > 2) {
    gchar* script = nullptr;
    if (g_file_get_contents(argv[2], &script, nullptr, nullptr)) {
      // The script runs in the top frame at document start, before the page's own scripts.
      WebKitUserScript* user = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user);
      webkit_user_script_unref(user);
      g_free(script);
    }
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automated, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // When the page closes, the window is destroyed, and its destroy handler ends gtk_main.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://localhost/");
  gtk_widget_show_all(window);
  if (argc > 3) {
    watch_dir = argv[3];
    // Watches watch_dir itself for creations only; folders below it get no watch.
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, watch_dir.c_str(), IN_CREATE) < 0) return 3;
    std::thread(read_changes, fd).detach();
  }
  gtk_main();
}
