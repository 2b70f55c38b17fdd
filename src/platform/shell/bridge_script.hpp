#pragma once
// The page API every document of the window gets before its own scripts run.

#include <string>
#include <string_view>

namespace tallowby::shell {

// The message handler the script posts to.
inline constexpr std::string_view kBridgeHandler = "tallowby";

// The script that defines window.__tallowby__ (invoke, listen, emit), the function the host
// calls to deliver event batches, and the entry plug-in scripts use. `token` is a secret
// of this process: a message without it did not come from this script.
enum class BridgeTransport { webkit, webview2 };
std::string bridge_script(std::string_view token, BridgeTransport transport = BridgeTransport::webkit);

// Script text that delivers a batch of events; each item is [event-name-json, payload-json].
std::string delivery_script(std::string_view batch_json_array);

}  // namespace tallowby::shell
