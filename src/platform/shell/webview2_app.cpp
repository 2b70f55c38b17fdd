// The application on Windows: COM, the windows, the web views' environment, the message loop.
#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <iostream>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/webview2_shell.hpp"
#include "platform/shell/webview2_window.hpp"

namespace tallowby::shell {
namespace webview2 {
namespace {

// Draws 16 bytes from the system's preferred generator and writes each as two lowercase hex
// digits, high nibble first, so 0xa7 becomes "a7" and the token has 32 characters. If no random
// bytes come, the process ends with the start-up failure status instead of returning.
std::string random_token() {
  unsigned char bytes[16] = {};
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::cerr << "no random numbers for the bridge's token" << std::endl;
    end_process(kExitStartupFailed);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

// %LOCALAPPDATA%\<identifier>: the web view's profile, caches included.
std::wstring user_data_folder(const std::string& identifier) {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) folder = base;
  ::CoTaskMemFree(base);
  return folder + L"\\" + wide(identifier);
}

void show_message(const std::wstring& text) {
  ::MessageBoxW(nullptr, text.c_str(), L"tallowby", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

// Both C streams are flushed first, so text already written reaches its destination before
// ExitProcess ends the process.
void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Watches, the change thread and any chime end with the process; nothing is saved.
  ::ExitProcess(static_cast<UINT>(status));
}

// The token is drawn once per application and built into the bridge script; each plug-in's page
// script follows it, in plug-in order.
Webview2App::Webview2App(Config config, AppContext context, Loader loader)
    : config_(std::move(config)), context_(std::move(context)), loader_(loader), token_(random_token()) {
  page_scripts_ = bridge_script(token_, BridgeTransport::webview2);
  for (const auto& plugin : config_.plugins) page_scripts_ += plugin.page_script;
}

Window* Webview2App::get_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

// Windows are built in context order, so `parents[i]` and `windows_[i]` name the same window; the
// ready callback relies on this to attach each controller by index. Setup runs after the windows
// exist and before any web view starts.
void Webview2App::run() {
  std::vector<HWND> parents;
  for (const auto& spec : context_.windows) {
    windows_.push_back(std::make_unique<Webview2Window>(*this, spec));
    parents.push_back(windows_.back()->hwnd());
  }
  if (config_.setup) {
    const std::string error = config_.setup(*this);
    if (!error.empty()) {
      std::cerr << "Failed to setup app: " << error << std::endl;
      end_process(kExitStartupFailed);
    }
  }
  start_web_views(loader_, user_data_folder(context_.identity.identifier), parents,
                  {&show_message, [](int status) { end_process(status); }},
                  [this](std::size_t i, ICoreWebView2Environment* environment, ICoreWebView2Controller* controller) {
                    windows_[i]->attach(environment, controller);
                  });
  // GetMessageW answers 0 for WM_QUIT and -1 on error; either one stops the loop, and the process
  // then ends with status 0.
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  end_process(0);
}

}  // namespace webview2

// Only an empty window list and a failed COM start come back as text. A missing loader or runtime
// is written to standard error, shown in a message box, and ends the process.
BuildResult build_webview2_app(Config config, AppContext context) {
  using namespace webview2;
  if (context.windows.empty()) return std::string("the application context names no window");
  // The web view's callbacks arrive on this thread, which must be a single-threaded apartment.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return std::string("COM could not start");
  const auto loader = load_loader();
  if (!loader || !runtime_installed(*loader)) {
    const std::wstring message = no_runtime_message();
    std::cerr << utf8(message) << std::endl;
    show_message(message);
    end_process(kExitStartupFailed);
  }
  return std::unique_ptr<App>(std::make_unique<Webview2App>(std::move(config), std::move(context), *loader));
}

// ShellExecuteW reports success with a value above 32. A value of 32 or less is an error, which is
// written out and answered as false.
bool open_with_default_handler(const std::string& uri) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", webview2::wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) std::cerr << "opener: " << uri << ": no program for it" << std::endl;
  return result > 32;
}

}  // namespace tallowby::shell
