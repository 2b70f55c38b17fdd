// Navigation policy: only the page's own origin loads in the window; no second window.
#include "platform/shell/navigation_policy.hpp"
#include "platform/shell/webview2_internal.hpp"

namespace tallowby::shell::webview2 {

HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, const std::vector<Plugin>& plugins) {
  CoString uri;
  BOOL user = FALSE;
  if (FAILED(args->get_Uri(uri.put())) || FAILED(args->get_IsUserInitiated(&user))) return args->put_Cancel(TRUE);
  const std::string text = utf8(uri.get());
  const NavigationVerdict verdict = judge_navigation(text, kOrigin, false, user != FALSE);
  if (verdict.load) return S_OK;
  const HRESULT hr = args->put_Cancel(TRUE);
  // Another origin never loads here; a web link the user followed goes to their browser.
  if (verdict.hand_to_desktop) hand_to_opener(plugins, text);
  return hr;
}

HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args, const std::vector<Plugin>& plugins) {
  // Handled with no window given: the page's window.open() gets a window that never loads
  // and closes at once.
  const HRESULT hr = args->put_Handled(TRUE);
  CoString uri;
  BOOL user = FALSE;
  if (SUCCEEDED(args->get_Uri(uri.put())) && SUCCEEDED(args->get_IsUserInitiated(&user))) {
    const std::string text = utf8(uri.get());
    if (judge_navigation(text, kOrigin, true, user != FALSE).hand_to_desktop) hand_to_opener(plugins, text);
  }
  return hr;
}

}  // namespace tallowby::shell::webview2
