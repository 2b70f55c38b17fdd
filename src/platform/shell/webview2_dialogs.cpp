// The folder chooser over the window (IFileOpenDialog picking folders).
#include <windows.h>
#include <shobjidl.h>

#include "platform/shell/webview2_shell.hpp"
#include "platform/shell/webview2_window.hpp"

namespace tallowby::shell {

void pick_folder(Window& window, std::function<void(std::string)> done) {
  auto* owner = dynamic_cast<webview2::Webview2Window*>(&window);
  if (owner == nullptr) return done("");
  owner->on_ui([owner, done = std::move(done)] {
    using webview2::ComPtr;
    std::string chosen;
    ComPtr<IFileOpenDialog> dialog;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
      FILEOPENDIALOGOPTIONS options = 0;
      dialog->GetOptions(&options);
      dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      ComPtr<IShellItem> item;
      PWSTR path = nullptr;
      // Cancelled, or a place with no file-system path: "" as on every other platform.
      if (SUCCEEDED(dialog->Show(owner->hwnd())) && SUCCEEDED(dialog->GetResult(&item)) &&
          SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = webview2::utf8(path);
      }
      ::CoTaskMemFree(path);
    }
    done(std::move(chosen));
  });
}

}  // namespace tallowby::shell
