#pragma once
// Reading what the page's script posts to the host over WebKit's message handler: each text
// converted whole or not at all, every bound checked before the texts are converted.

#include <jsc/jsc.h>

#include <string>
#include <string_view>
#include <variant>

#include "platform/shell/bridge_message.hpp"

namespace tallowby::shell {

// The refusal sent to anything that does not hold this process's token.
inline constexpr std::string_view kNotOurPage = "the host answers only its own page";

// The message, or why it is refused. Nothing but the token is read from a message without it.
std::variant<BridgeMessage, std::string> read_page_message(JSCValue* message, std::string_view token);

}  // namespace tallowby::shell
