#pragma once
// What the page's bridge script posts to the host, and which of those messages the host
// acts on: the same checks for every web-view backend.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command_call.hpp"
#include "platform/shell/shell.hpp"

namespace tallowby::shell {

// A message as the backend read it from the page; fields the page left out are empty.
struct BridgeMessage {
  bool is_object = false;
  std::string token;
  std::string kind;  // "invoke" or "plugin"
  std::string command;
  std::string args;  // JSON text
  std::vector<DetachedArg> detached;
  std::string plugin;
  std::string operation;
  std::string argument;
};

// A message posted as JSON text (WebView2): the record's fields as above, and the id its
// reply must carry (0 when it has none). Anything but a JSON object reads as no object.
BridgeMessage bridge_message_from_json(std::string_view json, long long* reply_id);

// The reply record for a call that came with `reply_id`.
std::string reply_json(long long reply_id, bool ok, const std::string& text);

struct InvokeRequest {
  std::string command;
  std::string args;
  std::vector<DetachedArg> detached;
};
struct PluginRequest {
  std::string plugin;
  std::string operation;
  std::string argument;
};
struct BridgeRefusal {
  std::string text;
};
using BridgeRequest = std::variant<BridgeRefusal, InvokeRequest, PluginRequest>;

// True when `uri` is on `origin` ("scheme://host"), not merely a longer host that starts alike.
bool own_origin(std::string_view uri, std::string_view origin);

// Only our own page, holding this process's token, may call the host.
BridgeRequest read_bridge_message(BridgeMessage message, std::string_view token, std::string_view page_uri,
                                  std::string_view origin);

// The plug-in's answer, or a refusal when no plug-in of that name takes calls.
PluginReply call_plugin(const std::vector<Plugin>& plugins, const PluginRequest& request);

// Hands the call to the configured dispatch; refused as not found when there is none.
void dispatch_call(const Config& config, std::unique_ptr<CommandCall> call);

// The reply record the bridge script settles its promise with.
std::string reply_json(bool ok, const std::string& text);

}  // namespace tallowby::shell
