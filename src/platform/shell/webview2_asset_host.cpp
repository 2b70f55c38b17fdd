// The page's own origin, answered from the compiled-in asset table: nothing is read from disk
// and no request to it reaches the network.
#include <windows.h>
#include <shlwapi.h>

#include "platform/shell/asset_request.hpp"
#include "platform/shell/bridge_message.hpp"
#include "platform/shell/webview2_internal.hpp"

namespace tallowby::shell::webview2 {

std::optional<std::string> own_request_path(std::string_view uri) {
  if (!own_origin(uri, kOrigin)) return std::nullopt;
  std::string_view path = uri.substr(kOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

HRESULT answer_resource_request(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                                std::span<const Asset> assets) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  HRESULT hr = args->get_Request(&request);
  if (FAILED(hr)) return hr;
  CoString uri;
  hr = request->get_Uri(uri.put());
  if (FAILED(hr)) return hr;
  const auto path = own_request_path(utf8(uri.get()));
  if (!path) return S_OK;

  const auto reply = answer_asset_request(assets, *path);
  ComPtr<IStream> body;
  std::wstring headers;
  int status = 200;
  const wchar_t* reason = L"OK";
  if (reply) {
    body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(reply->bytes.data()),
                                    static_cast<UINT>(reply->bytes.size())));
    if (!body) return E_OUTOFMEMORY;
    headers = L"Content-Type: " + wide(reply->mime) + L"\r\nContent-Length: " + std::to_wstring(reply->bytes.size());
  } else {
    // Still answered here, so the request never goes out to look for the host.
    status = 500;
    reason = L"the page's files are damaged";
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  hr = environment->CreateWebResourceResponse(body.Get(), status, reason, headers.c_str(), &response);
  if (FAILED(hr)) return hr;
  return args->put_Response(response.Get());
}

}  // namespace tallowby::shell::webview2
