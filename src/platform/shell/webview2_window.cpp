// The window: a top-level window holding the web view, with its bridge, policies and drops.
#include <iostream>

#include "platform/shell/webview2_window.hpp"

namespace tallowby::shell::webview2 {
namespace {

// Private message that makes the window thread run the queued tasks; WM_APP+1 lies in the range
// set aside for applications, so no system message shares it.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"tallowby.window";

// Registers the class once per process, because the static's initializer runs on the first call
// only. Its result is ignored: a failed registration shows up as a failed CreateWindowExW, and
// that ends the process.
void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

Webview2Window::Webview2Window(Webview2App& app, const WindowSpec& spec)
    : app_(app), spec_(spec), ports_(std::make_shared<ViewPorts>()) {
  // The ports are shared with the event and bridge objects, which reach this window only through
  // these callbacks.
  ports_->on_ui = [this](std::function<void()> task) { on_ui(std::move(task)); };
  // Until attach sets view_, JSON messages are dropped silently.
  ports_->post_json = [this](const std::string& json) {
    if (view_) view_->PostWebMessageAsJson(wide(json).c_str());
  };
  ports_->run_script = [this](const std::string& script, std::function<void(bool)> done) {
    // `done` gets false at once when there is no view or the script could not be started;
    // otherwise the completion handler reports whether the script succeeded.
    if (!view_) return done(false);
    auto finished = callback<ICoreWebView2ExecuteScriptCompletedHandler>([done](HRESULT hr, LPCWSTR) -> HRESULT {
      done(SUCCEEDED(hr));
      return S_OK;
    });
    if (FAILED(view_->ExecuteScript(wide(script).c_str(), finished.Get()))) done(false);
  };
  events_ = std::make_unique<HostEvents>(app.context().max_event_batch, ports_);
  bridge_ = std::make_unique<Bridge>(app.config(), app.token(), ports_);

  register_class();
  // The size is in device-independent pixels; the process is per-monitor DPI aware (manifest).
  const UINT dpi = ::GetDpiForSystem();
  const DWORD style = spec_.resizable ? WS_OVERLAPPEDWINDOW : (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
  // The client size in physical pixels: 800 by 600 at 144 dpi gives MulDiv(800, 144, 96) = 1200 by
  // 900, which AdjustWindowRectExForDpi then grows by the frame and caption.
  RECT frame{0, 0, ::MulDiv(static_cast<int>(spec_.width), static_cast<int>(dpi), 96),
             ::MulDiv(static_cast<int>(spec_.height), static_cast<int>(dpi), 96)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  // The window is created with the class's default procedure. Only after it exists are `this` and
  // window_proc installed, user data first, so window_proc never sees this window without its
  // object.
  hwnd_ = ::CreateWindowExW(0, kWindowClass, wide(spec_.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) {
    std::cerr << "error while running tallowby application: the window could not be created" << std::endl;
    end_process(kExitStartupFailed);
  }
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Webview2Window::window_proc));
  if (spec_.file_drop) {
    // Attach adopts the pointer without adding a reference; RegisterDragDrop takes its own, which
    // the destructor's RevokeDragDrop gives back.
    drops_.Attach(new DropTarget([this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }));
    ::RegisterDragDrop(hwnd_, drops_.Get());
  }
  if (spec_.visible) {
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    if (spec_.focused) ::SetForegroundWindow(hwnd_);
  }
}

// Revokes only when a drop target was registered, which happens only for specs with file_drop.
Webview2Window::~Webview2Window() {
  if (hwnd_ != nullptr && drops_) ::RevokeDragDrop(hwnd_);
}

// Always reports success, whatever the event object does with the event.
bool Webview2Window::emit(std::string_view event, std::string payload_json) {
  events_->emit(event, payload_json);
  return true;
}

// Only the task that finds the queue empty posts kRunTasks; later tasks ride on that message until
// run_tasks takes the queue. Three tasks queued by a worker before the window thread wakes cost
// one message and run in the order given.
void Webview2Window::on_ui(std::function<void()> task) {
  bool first = false;
  {
    const std::lock_guard lock(tasks_mutex_);
    first = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  if (first) ::PostMessageW(hwnd_, kRunTasks, 0, 0);
}

// The queue is swapped out under the lock and the tasks run unlocked, so a task may call on_ui
// itself. Its new task finds the queue empty, posts a fresh message and runs in a later batch.
void Webview2Window::run_tasks() {
  std::deque<std::function<void()>> now;
  {
    const std::lock_guard lock(tasks_mutex_);
    now.swap(tasks_);
  }
  for (auto& task : now) task();
}

// Finds the object stored in the window's user data; messages for a window without one go to the
// default procedure.
LRESULT CALLBACK Webview2Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Webview2Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self != nullptr ? self->handle(message, wparam, lparam) : ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Webview2Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTasks:
      run_tasks();
      return 0;
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_DPICHANGED: {
      // On a move to a monitor with another DPI, lparam holds the rectangle Windows suggests;
      // applying it keeps the window's size in device-independent pixels.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      // Closing the window ends the program at once, whatever is still being watched or played.
      end_process(0);
    default:
      return ::DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void Webview2Window::fit_view() {
  if (!controller_) return;
  RECT bounds;
  ::GetClientRect(hwnd_, &bounds);
  controller_->put_Bounds(bounds);
}

// controller_ is set first because configure reads it; failing to get the view or to configure it
// ends the process.
void Webview2Window::attach(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller) {
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(&view_)) || FAILED(configure(environment))) {
    std::cerr << "error while running tallowby application: the web view could not be set up" << std::endl;
    end_process(kExitStartupFailed);
  }
  fit_view();
  // The page loads only after every handler is in place, so the first navigation and its resource
  // requests already meet the policy and the asset table.
  const std::wstring url = wide(std::string(kOrigin) + spec_.url);
  view_->Navigate(url.c_str());
}

// Applies the settings, then registers the handlers in order; the HRESULT of the first failing
// call is returned and the remaining steps are skipped.
HRESULT Webview2Window::configure(ICoreWebView2Environment* environment) {
  const bool developer = app_.context().developer_tools;
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT hr = view_->get_Settings(&settings);
  if (FAILED(hr)) return hr;
  settings->put_AreDevToolsEnabled(developer);
  settings->put_AreDefaultContextMenusEnabled(developer);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  ComPtr<ICoreWebView2Settings3> keys;
  // The newer settings interface may be absent, in which case the browser keys keep the runtime's
  // default.
  if (SUCCEEDED(settings.As(&keys))) keys->put_AreBrowserAcceleratorKeysEnabled(developer);
  // Drops are ours (the drop target above): the web view must never open a dropped file.
  ComPtr<ICoreWebView2Controller4> drops;
  if (SUCCEEDED(controller_.As(&drops))) drops->put_AllowExternalDrop(FALSE);

  // Before any page script: the API, then the plug-ins' scripts.
  hr = view_->AddScriptToExecuteOnDocumentCreated(wide(app_.page_scripts()).c_str(), nullptr);
  if (FAILED(hr)) return hr;

  // One token serves every registration, since no handler is removed later.
  EventRegistrationToken token{};
  hr = view_->AddWebResourceRequestedFilter(kOriginFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;
  // The handler holds the environment and passes it to answer_resource_request; it takes the
  // context by reference to the app's member.
  ComPtr<ICoreWebView2Environment> env(environment);
  const AppContext& context = app_.context();
  hr = view_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [env, &context](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            return answer_resource_request(env.Get(), args, context.assets);
          })
          .Get(),
      &token);
  if (FAILED(hr)) return hr;
  hr = view_->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return bridge_->on_message(args); })
          .Get(),
      &token);
  if (FAILED(hr)) return hr;
  const auto& plugins = app_.config().plugins;
  hr = view_->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          [&plugins](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(args, plugins);
          })
          .Get(),
      &token);
  if (FAILED(hr)) return hr;
  hr = view_->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [&plugins](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window_requested(args, plugins);
          })
          .Get(),
      &token);
  if (FAILED(hr)) return hr;
  // window.close() from the page closes the window.
  return view_->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                             [this](ICoreWebView2*, IUnknown*) -> HRESULT {
                                               ::DestroyWindow(hwnd_);
                                               return S_OK;
                                             })
                                             .Get(),
                                         &token);
}

}  // namespace tallowby::shell::webview2
