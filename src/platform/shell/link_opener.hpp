#pragma once
// The link-opening plug-in: web, mail and phone links the user clicked go to the desktop's
// default program (the shell calls it for a navigation made by a user gesture; page script
// cannot), and the check every such link must pass.

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace tallowby::shell {

// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool link_may_open(std::string_view link);

// `open_default` hands an accepted link to the desktop and answers false when it could not.
Plugin link_opener_plugin(std::function<bool(const std::string&)> open_default);

}  // namespace tallowby::shell
