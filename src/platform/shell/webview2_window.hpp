/*
 * Declares the WebView2 backend's window and application classes. The app owns its configuration,
 * context, loader, token, page scripts and windows; each window keeps a reference back to it and
 * reads these through its getters. A window exists as a native window with its task queue, event
 * and bridge objects before attach gives it a web view.
 */
#pragma once
// The WebView2 backend's application and window classes (webview2_app.cpp, webview2_window.cpp).

#include <deque>
#include <mutex>

#include "platform/shell/webview2_internal.hpp"

namespace tallowby::shell::webview2 {

[[noreturn]] void end_process(int status);

class Webview2App;

class Webview2Window final : public Window {
 public:
  Webview2Window(Webview2App& app, const WindowSpec& spec);
  ~Webview2Window() override;

  const std::string& label() const override { return spec_.label; }
  bool emit(std::string_view event, std::string payload_json) override;

  HWND hwnd() const { return hwnd_; }
  // Runs `task` on this window's thread; callable from any thread.
  void on_ui(std::function<void()> task);
  // Wires the created web view: settings, the page script, handlers, drops; then loads the page.
  void attach(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void run_tasks();
  void fit_view();
  HRESULT configure(ICoreWebView2Environment* environment);

  // Valid for the window's whole life, since the app owns the window through windows_.
  Webview2App& app_;
  const WindowSpec spec_;
  HWND hwnd_ = nullptr;
  std::shared_ptr<ViewPorts> ports_;
  std::unique_ptr<HostEvents> events_;
  std::unique_ptr<Bridge> bridge_;
  // Both are null until attach.
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  ComPtr<DropTarget> drops_;

  // Guards tasks_, which on_ui fills from any thread and only run_tasks empties, on the window
  // thread.
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
};

class Webview2App final : public App {
 public:
  Webview2App(Config config, AppContext context, Loader loader);

  Window* get_window(std::string_view label) override;
  [[noreturn]] void run() override;

  const Config& config() const { return config_; }
  const AppContext& context() const { return context_; }
  const std::string& token() const { return token_; }
  const std::string& page_scripts() const { return page_scripts_; }

 private:
  Config config_;
  AppContext context_;
  Loader loader_;
  std::string token_;
  std::string page_scripts_;
  std::vector<std::unique_ptr<Webview2Window>> windows_;
};

}  // namespace tallowby::shell::webview2
