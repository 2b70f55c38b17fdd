#include "platform/shell/navigation_policy.hpp"

#include "platform/shell/bridge_message.hpp"

namespace tallowby::shell {

NavigationVerdict judge_navigation(std::string_view uri, std::string_view origin, bool new_window, bool user_gesture) {
  if (!new_window && own_origin(uri, origin)) return {true, false};
  // Web, mail and phone links; the opener judges each before it opens it.
  const bool link = uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
                    uri.starts_with("tel:");
  return {false, link && user_gesture && !own_origin(uri, origin)};
}

void hand_to_opener(const std::vector<Plugin>& plugins, std::string_view uri) {
  for (const auto& plugin : plugins) {
    if (plugin.name == "opener" && plugin.call) (void)plugin.call("open", uri);
  }
}

}  // namespace tallowby::shell
