#pragma once
// The link-opening plug-in: a page script that hands clicks on `target="_blank"` web, mail and
// phone links to the desktop's default program, and the check every such link must pass.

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
