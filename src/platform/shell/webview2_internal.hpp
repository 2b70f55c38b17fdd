#pragma once
// The WebView2 backend's own pieces, one file per facility as on GTK: the application, the
// window, the asset host, the bridge, host events, drops, navigation. Each facility takes the
// SDK's event arguments as they come, and talks back through ViewPorts, so its logic runs
// against test doubles of those interfaces as well as against the real web view.

#include <oleidl.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/asset_table.hpp"
#include "platform/shell/event_batcher.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/webview2_com.hpp"

namespace tallowby::shell::webview2 {

// The page's own origin: a reserved host that never reaches the network, since every request
// to it is answered from the asset table.
inline constexpr std::string_view kOrigin = "https://tallowby.localhost";
inline constexpr const wchar_t* kOriginFilter = L"https://tallowby.localhost/*";
inline constexpr int kExitStartupFailed = 101;

// The web view as the facilities use it; every call is made on the window's thread.
struct ViewPorts {
  // Runs `task` on the window's thread soon; callable from any thread.
  std::function<void(std::function<void()> task)> on_ui;
  // Posts a JSON message to the page (window.chrome.webview "message" event).
  std::function<void(const std::string& json)> post_json;
  // Runs a script in the page; `done` gets whether it ran.
  std::function<void(const std::string& script, std::function<void(bool ran)> done)> run_script;
};

// ---- asset host (webview2_asset_host.cpp) ----

// The path part of a request to our origin ("/x" of "https://host/x?q#f"); nothing for any
// other origin.
std::optional<std::string> own_request_path(std::string_view uri);

// Answers a request to our origin from the asset table; other requests are left alone.
HRESULT answer_resource_request(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                                std::span<const Asset> assets);

// ---- bridge (webview2_bridge.cpp) ----

class Bridge {
 public:
  Bridge(const Config& config, std::string token, std::shared_ptr<ViewPorts> view)
      : config_(config), token_(std::move(token)), view_(std::move(view)) {}
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

 private:
  const Config& config_;
  const std::string token_;
  std::shared_ptr<ViewPorts> view_;
};

// ---- host events (webview2_host_events.cpp) ----

class HostEvents {
 public:
  HostEvents(std::size_t max_batch, std::shared_ptr<ViewPorts> view) : batcher_(max_batch), view_(std::move(view)) {}
  // From any thread; events reach the page in this order.
  void emit(std::string_view event, std::string_view payload_json);

 private:
  void schedule();
  void deliver();

  EventBatcher batcher_;
  std::shared_ptr<ViewPorts> view_;
  bool failure_told_ = false;
};

// ---- drops (webview2_drops.cpp) ----

// The window's drop target: files dragged over it are told to the page, never opened by the
// web view.
class DropTarget final : public IDropTarget {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload_json)>;
  explicit DropTarget(Emit emit) : emit_(std::move(emit)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL at, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;

 private:
  std::atomic<ULONG> refs_{1};
  Emit emit_;
  bool inside_ = false;
  bool offers_files_ = false;
};

// The dropped files of a CF_HDROP data object, in drop order, as UTF-8; names that could not
// come back from the page as the same UTF-16 go to `rejected`.
struct DroppedFiles {
  std::vector<std::string> paths;
  std::vector<std::string> rejected;
};
DroppedFiles dropped_files(IDataObject* data);

// ---- navigation (webview2_navigation.cpp) ----

HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, const std::vector<Plugin>& plugins);
HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args, const std::vector<Plugin>& plugins);

// ---- start-up (webview2_app.cpp) ----

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironmentFn create_environment = nullptr;
  BrowserVersionFn browser_version = nullptr;
};

// WebView2Loader.dll beside the executable, or nothing when it is missing or incomplete.
std::optional<Loader> load_loader();
// True when a WebView2 runtime is installed.
bool runtime_installed(const Loader& loader);

// What the user sees when no runtime is installed: one text in Chinese and English.
std::wstring no_runtime_message();

struct StartupHooks {
  std::function<void(const std::wstring& message)> show_message;  // a message box
  std::function<void(int status)> end;                             // ends the process
};

// Checks for a runtime, creates the environment with its data in `user_data`, then one
// controller for each parent window, handed to `ready` by index. A failure shows or writes
// why and ends with status 101 through `hooks`.
void start_web_views(const Loader& loader, const std::wstring& user_data, const std::vector<HWND>& parents,
                     const StartupHooks& hooks,
                     std::function<void(std::size_t, ICoreWebView2Environment*, ICoreWebView2Controller*)> ready);

}  // namespace tallowby::shell::webview2
