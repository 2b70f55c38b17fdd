// Start-up of the web views: the loader beside the executable, the runtime check, the
// environment and one controller per window. Any failure here ends the process with 101.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "platform/shell/webview2_internal.hpp"
#include "platform/shell/webview2_shell.hpp"

namespace tallowby::shell::webview2 {
namespace {

// Formats an HRESULT as "0x" and eight zero-padded hex digits for the start-up error text; E_FAIL
// gives "0x80004005" and S_OK gives "0x00000000".
std::string hresult_text(HRESULT hr) {
  std::ostringstream out;
  out << "0x" << std::hex << std::setw(8) << std::setfill('0') << static_cast<unsigned long>(hr);
  return out.str();
}

}  // namespace

// Converts UTF-8 to UTF-16 in two passes: the first call, with no buffer, returns the length
// needed in wide characters, and the second fills a string of exactly that size. Empty input
// returns at once, because a zero length makes the first call fail.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Works the same way in reverse; since the length is passed explicitly, no terminating NUL is
// counted or copied into the result.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Looks for the loader DLL in the executable's own folder and resolves the two entry points that
// start-up needs; any missing piece gives nullopt.
std::optional<Loader> load_loader() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    // A result equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats: 260, then 520, then 1040 characters.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps everything up to and including the last separator, which is the executable's folder; the
  // DLL name is appended to it.
  path.resize(path.find_last_of(L"\\/") + 1);
  path += L"WebView2Loader.dll";
  // By full path only: never a copy found on the search path.
  HMODULE dll = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) return std::nullopt;
  Loader loader;
  loader.create_environment =
      reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version =
      reinterpret_cast<BrowserVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  if (loader.create_environment == nullptr || loader.browser_version == nullptr) return std::nullopt;
  return loader;
}

// A null folder asks the loader about an installed runtime; success with an empty version string
// still counts as no runtime.
bool runtime_installed(const Loader& loader) {
  CoString version;
  return SUCCEEDED(loader.browser_version(nullptr, version.put())) && !version.empty();
}

std::wstring no_runtime_message() {
  return L"未找到 Microsoft Edge WebView2 运行时，tallowby 无法启动。\n"
         L"请从 https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装“常青版”运行时，然后重新打开 tallowby。\n\n"
         L"The Microsoft Edge WebView2 Runtime is not installed, so tallowby cannot start.\n"
         L"Get the Evergreen Runtime from https://developer.microsoft.com/microsoft-edge/webview2/, install it, "
         L"then open tallowby again.";
}

// Both kinds of failure end the process with the start-up exit status; only a missing runtime also
// reaches the user through a message box, and the rest go to stderr alone.
void fail_startup(const StartupHooks& hooks, const std::string& why, bool no_runtime) {
  if (no_runtime) {
    const std::wstring message = no_runtime_message();
    std::cerr << utf8(message) << std::endl;
    hooks.show_message(message);
  } else {
    std::cerr << "error while running tallowby application: " << why << std::endl;
  }
  hooks.end(kExitStartupFailed);
}

// Creates one environment in `user_data`, then one controller per parent window; each controller's
// completion handler calls `ready` with the index of its parent.
void start_web_views(const Loader& loader, const std::wstring& user_data, const std::vector<HWND>& parents,
                     const StartupHooks& hooks, std::function<void(std::size_t, ICoreWebView2Environment*,
                                                                   ICoreWebView2Controller*)> ready) {
  // Checked first, so a missing runtime gives the clear message rather than a bare HRESULT.
  if (!runtime_installed(loader)) return fail_startup(hooks, "no WebView2 runtime", true);
  auto on_environment = [parents, hooks, ready](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
    if (FAILED(hr) || environment == nullptr) {
      // The runtime went missing between the check and here, or could not start.
      const bool gone = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      fail_startup(hooks, "the web view's environment could not be created (" + hresult_text(hr) + ")", gone);
      return S_OK;
    }
    // Holds a reference to the environment so that each controller handler can still pass it to
    // `ready` after this handler has returned.
    ComPtr<ICoreWebView2Environment> keep(environment);
    for (std::size_t i = 0; i < parents.size(); ++i) {
      auto on_controller = [i, keep, hooks, ready](HRESULT done, ICoreWebView2Controller* controller) -> HRESULT {
        if (FAILED(done) || controller == nullptr) {
          fail_startup(hooks, "the web view could not be created (" + hresult_text(done) + ")", false);
          return S_OK;
        }
        ready(i, keep.Get(), controller);
        return S_OK;
      };
      const HRESULT started = environment->CreateCoreWebView2Controller(
          parents[i], callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(on_controller).Get());
      // A controller that fails to start stops the loop, so later parents never get a controller.
      if (FAILED(started)) {
        fail_startup(hooks, "the web view could not be created (" + hresult_text(started) + ")", false);
        return S_OK;
      }
    }
    return S_OK;
  };
  const HRESULT hr = loader.create_environment(
      nullptr, user_data.c_str(), nullptr,
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(on_environment).Get());
  // A failure reported here, before any handler runs, is judged like one reported to the handler:
  // file-not-found counts as a missing runtime.
  if (FAILED(hr)) {
    fail_startup(hooks, "the web view's environment could not be created (" + hresult_text(hr) + ")",
                 hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
}

}  // namespace tallowby::shell::webview2
