/*
 * Gives the change list's commands their Windows save dialog and Explorer reveal. Each action
 * looks up the current window through the caller's function at every call and casts it to a
 * WebView2 window. The work is then posted to that window's UI thread. The picker answers with a
 * path, or "" when there is none. Reveal answers "" on success or an error text.
 */
#include "platform/desktop/desktop_actions_windows.hpp"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <utility>

#include "platform/shell/webview2_com.hpp"
#include "platform/shell/webview2_window.hpp"
#include "platform/win32/win32_path.hpp"

namespace tallowby::desktop {
namespace {

using Done = std::function<void(std::string)>;
using shell::webview2::ComPtr;

std::string hresult_text(HRESULT hr) { return win32::error_text(static_cast<unsigned long>(hr)); }

// With no window the answer is "" at once, the same as a cancelled dialog.
void pick_save_path(shell::webview2::Webview2Window* owner, const std::string& suggested, Done done) {
  if (owner == nullptr) return done("");
  // Posted, so the call that asked has returned before the dialog's own message loop runs.
  owner->on_ui([owner, suggested, done = std::move(done)] {
    std::string chosen;
    ComPtr<IFileSaveDialog> dialog;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
      // Keeps the dialog's own options and adds to them: only real file-system paths, a prompt
      // before overwriting, an existing folder, and no read-only file.
      FILEOPENDIALOGOPTIONS options = 0;
      dialog->GetOptions(&options);
      dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST | FOS_NOREADONLYRETURN);
      dialog->SetTitle(L"导出变更");
      dialog->SetOkButtonLabel(L"保存");
      // The suggested name is converted to UTF-16 for the dialog.
      dialog->SetFileName(shell::webview2::wide(suggested).c_str());
      ComPtr<IShellItem> item;
      PWSTR path = nullptr;
      // Cancelled, or a place with no file-system path: "".
      if (SUCCEEDED(dialog->Show(owner->hwnd())) && SUCCEEDED(dialog->GetResult(&item)) &&
          SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = shell::webview2::utf8(path);
      }
      ::CoTaskMemFree(path);
    }
    // If the dialog could not be created, `chosen` is still "", so the caller sees the same answer
    // as for a cancel.
    done(std::move(chosen));
  });
}

void reveal(shell::webview2::Webview2Window* owner, const std::filesystem::path& path, Done done) {
  if (owner == nullptr) return done("no window");
  owner->on_ui([path, done = std::move(done)] {
    PIDLIST_ABSOLUTE item = nullptr;
    // The path is parsed into a shell item list, which must be freed with CoTaskMemFree.
    HRESULT hr = ::SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr);
    if (SUCCEEDED(hr)) {
      // The item's own folder opens in Explorer with the item selected.
      hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
      ::CoTaskMemFree(item);
    }
    // An empty string means success; any failure HRESULT is turned into readable text.
    done(SUCCEEDED(hr) ? std::string() : hresult_text(hr));
  });
}

}  // namespace

// `owner` yields null when the function is empty, gives no window, or gives a window that is not a
// WebView2 window. It is evaluated on each call, so a window that appears later is used.
DesktopActions windows_desktop_actions(std::function<shell::Window*()> window) {
  auto owner = [window = std::move(window)] {
    return dynamic_cast<shell::webview2::Webview2Window*>(window ? window() : nullptr);
  };
  return DesktopActions{
      [owner](const std::string& suggested, Done done) { pick_save_path(owner(), suggested, std::move(done)); },
      [owner](const std::filesystem::path& path, Done done) { reveal(owner(), path, std::move(done)); }};
}

}  // namespace tallowby::desktop
