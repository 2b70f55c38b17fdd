#pragma once
// Where the page may go: only its own origin loads; a web link the user followed goes to
// their browser through the link opener; everything else, new windows included, is refused.

#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace tallowby::shell {

struct NavigationVerdict {
  bool load = false;
  bool hand_to_desktop = false;  // give the URI to the "opener" plug-in
};

NavigationVerdict judge_navigation(std::string_view uri, std::string_view origin, bool new_window, bool user_gesture);

// Gives `uri` to the link-opening plug-in, which applies its own rules.
void hand_to_opener(const std::vector<Plugin>& plugins, std::string_view uri);

}  // namespace tallowby::shell
