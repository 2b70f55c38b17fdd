// The window: a GTK toplevel holding the web view, with its bridge, policies and drops wired.
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"

namespace tallowby::shell::gtk {

GtkWebkitWindow::GtkWebkitWindow(GtkWebkitApp& app, const WindowSpec& spec, WebKitWebContext* context)
    : app_(app), spec_(spec), events_(app.context().max_event_batch) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(spec_.width), static_cast<gint>(spec_.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
  const GStr role(g_strdup(spec_.label.c_str()));
  gtk_window_set_role(GTK_WINDOW(window_), role.get());
  // Closing the window ends the program at once, whatever is still being watched or played.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_process(0); }), nullptr);

  // Each window has its own bridge, so a message is always answered by the window it came from.
  GObj<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* script = webkit_user_script_new(app.page_scripts().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler.data(), nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::tallowby",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkWebkitWindow*>(self)->on_script_message(message, reply);
                     return TRUE;
                   }),
                   this);
  const bool automated = webkit_web_context_is_automation_allowed(context);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, app.context().developer_tools);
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
                       return webkit_hit_test_result_context_is_editable(hit) ||
                                      webkit_hit_test_result_context_is_selection(hit)
                                  ? FALSE
                                  : (webkit_context_menu_remove_all(menu), TRUE);
                     }),
                     nullptr);
  }
  if (spec_.file_drop) connect_drops();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string url = std::string(kOrigin) + spec_.url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (spec_.visible) {
    gtk_widget_show_all(window_);
    if (spec_.focused) gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
}

}  // namespace tallowby::shell::gtk
