// Files dropped on the window, told to the page as drag-enter, drag-drop {paths}, drag-leave.
#include <windows.h>
#include <shellapi.h>

#include <iostream>

#include "platform/shell/drop_event.hpp"
#include "platform/shell/webview2_internal.hpp"
#include "watch/path_text.hpp"

namespace tallowby::shell::webview2 {
namespace {

FORMATETC hdrop_format() { return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

bool offers_files(IDataObject* data) {
  FORMATETC format = hdrop_format();
  return data != nullptr && data->QueryGetData(&format) == S_OK;
}

// A high surrogate passes only when a low one follows at once, and the pair is then skipped. Any
// other unit from D800 to DFFF fails, such as a lone low surrogate or a high one at the end.
bool valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Only a drive letter followed by a colon and a separator ("C:\x", "C:/x") counts, or a leading
// double backslash; "C:x" and "\x" do not.
bool absolute(std::wstring_view path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  return drive || path.starts_with(L"\\\\");
}

}  // namespace

// Index 0xFFFFFFFF asks for the count. Each name's length is then read, and the name is copied
// into a buffer one longer for the terminator and cut to the copied length. Each name goes to
// exactly one of the two lists.
DroppedFiles dropped_files(IDataObject* data) {
  DroppedFiles out;
  FORMATETC format = hdrop_format();
  STGMEDIUM medium{};
  if (data == nullptr || FAILED(data->GetData(&format, &medium))) return out;
  if (auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal))) {
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring name(::DragQueryFileW(drop, i, nullptr, 0), L'\0');
      name.resize(::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1)));
      const std::string text = utf8(name);
      // A name with a lone surrogate would come back from the page as another name.
      if (valid_utf16(name) && absolute(name)) {
        out.paths.push_back(text);
      } else {
        out.rejected.push_back(text);
      }
    }
    ::GlobalUnlock(medium.hGlobal);
  }
  ::ReleaseStgMedium(&medium);
  return out;
}

HRESULT DropTarget::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The count starts at 1 for the creator; the last release deletes the object.
ULONG DropTarget::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// `inside_` is set only when files are offered, so a drag-leave is emitted only after a drag-enter
// was.
HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  offers_files_ = offers_files(data);
  if (effect != nullptr) *effect = offers_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (offers_files_) {
    inside_ = true;
    emit_("drag-enter", kDragEnterPayload);
  }
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (effect != nullptr) *effect = offers_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  if (inside_) emit_("drag-leave", kDragLeavePayload);
  inside_ = false;
  return S_OK;
}

// drag-drop is emitted even when no path was accepted, and no drag-leave follows, because
// `inside_` is cleared first.
HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  inside_ = false;
  const DroppedFiles dropped = dropped_files(data);
  for (const auto& name : dropped.rejected) {
    std::cerr << "drop: left out " << name << ": not an absolute path with a valid name" << std::endl;
  }
  if (effect != nullptr) *effect = dropped.paths.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
  emit_("drag-drop", drop_event_payload(dropped.paths));
  return S_OK;
}

}  // namespace tallowby::shell::webview2
