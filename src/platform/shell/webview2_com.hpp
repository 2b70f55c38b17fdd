#pragma once
// COM plumbing for the WebView2 backend: the SDK's header with the interface ids MinGW's
// __uuidof needs, callback objects made from lambdas, owners for the SDK's strings, UTF-16.

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "WebView2.h"
#include "webview2_uuids.h"

namespace tallowby::shell::webview2 {

using Microsoft::WRL::ComPtr;

// A handler interface of the SDK (one Invoke) implemented by a function.
template <class I, class Sig = decltype(&I::Invoke)>
class Callback;
template <class I, class... A>
class Callback<I, HRESULT (I::*)(A...)> final : public I {
 public:
  explicit Callback(std::function<HRESULT(A...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(I))) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_(a...); }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(A...)> f_;
};

template <class I, class F>
ComPtr<I> callback(F f) {
  ComPtr<I> handler;
  handler.Attach(new Callback<I>(std::move(f)));
  return handler;
}

// A string the SDK allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  ~CoString() { ::CoTaskMemFree(text_); }
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  LPWSTR* put() { return &text_; }
  const wchar_t* get() const { return text_ != nullptr ? text_ : L""; }
  bool empty() const { return text_ == nullptr || *text_ == L'\0'; }

 private:
  LPWSTR text_ = nullptr;
};

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view utf16);

}  // namespace tallowby::shell::webview2
