// Navigation policy: only the page's own origin loads in the window.
#include "platform/shell/gtk_webkit_internal.hpp"
#include "platform/shell/navigation_policy.hpp"

namespace tallowby::shell::gtk {

gboolean GtkWebkitWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view text(uri ? uri : "");
  const NavigationVerdict verdict = judge_navigation(text, kOrigin, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                                     webkit_navigation_action_is_user_gesture(action));
  if (verdict.load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Another origin never loads here; a web link the user followed goes to their browser.
  if (verdict.hand_to_desktop) hand_to_opener(app_.config().plugins, text);
  return TRUE;
}

}  // namespace tallowby::shell::gtk
