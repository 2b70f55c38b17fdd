/*
 * Reads what the bridge script posts and decides which messages the host acts on.
 * `bridge_message_from_json` reads WebView2's JSON text, then `read_bridge_message` checks the
 * token and page origin. It yields a refusal, an invoke for `dispatch_call`, or a plug-in request
 * for `call_plugin`. `reply_json` builds the record the script settles its promise with.
 */
#include "platform/shell/bridge_message.hpp"

#include "commands/call_bounds.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace tallowby::shell {

bool own_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

namespace {

// A missing field or one that is not a string reads as "".
std::string text_field(const nlohmann::json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

BridgeMessage bridge_message_from_json(std::string_view json, long long* reply_id) {
  BridgeMessage out;
  *reply_id = 0;
  // Parses without exceptions; bad JSON gives a discarded value, which is not an object.
  const auto record = nlohmann::json::parse(json, nullptr, false);
  if (!record.is_object()) return out;
  out.is_object = true;
  if (const auto id = record.find("id"); id != record.end() && id->is_number_integer()) *reply_id = id->get<long long>();
  out.token = text_field(record, "token");
  out.kind = text_field(record, "kind");
  out.command = text_field(record, "command");
  out.args = text_field(record, "args");
  out.plugin = text_field(record, "plugin");
  out.operation = text_field(record, "operation");
  out.argument = text_field(record, "argument");
  if (const auto list = record.find("detached"); list != record.end() && list->is_array()) {
    // The list is flat: key, text, key, text. A trailing odd element is ignored, and a pair with a
    // non-string side is skipped.
    for (std::size_t i = 0; i + 1 < list->size(); i += 2) {
      const auto& key = (*list)[i];
      const auto& text = (*list)[i + 1];
      if (key.is_string() && text.is_string()) out.detached.emplace_back(key.get<std::string>(), text.get<std::string>());
    }
  }
  return out;
}

std::string reply_json(long long reply_id, bool ok, const std::string& text) {
  // Invalid UTF-8 in `text` is replaced rather than making dump throw.
  return nlohmann::json{{"id", reply_id}, {"ok", ok}, {"text", text}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
}

BridgeRequest read_bridge_message(BridgeMessage message, std::string_view token, std::string_view page_uri,
                                  std::string_view origin) {
  // An empty token refuses everything; otherwise a message with no token would match an unset one.
  if (!message.is_object || token.empty() || message.token != token || !own_origin(page_uri, origin)) {
    return BridgeRefusal{"the host answers only its own page"};
  }
  if (message.kind == "plugin") {
    return PluginRequest{std::move(message.plugin), std::move(message.operation), std::move(message.argument)};
  }
  if (message.kind != "invoke") return BridgeRefusal{"unknown bridge message"};
  // The bounds hold whichever transport carried the message (a backend may check earlier).
  std::vector<std::size_t> sizes;
  // Key and text lengths alternate in `sizes`, in the same order as the pairs.
  for (const auto& [key, text] : message.detached) {
    sizes.push_back(key.size());
    sizes.push_back(text.size());
  }
  if (std::string why = bounds::check_sizes(message.command, message.args.size(), sizes); !why.empty()) {
    return BridgeRefusal{"command `" + message.command + "` refused: " + why};
  }
  // An invoke with no args carries "{}".
  if (message.args.empty()) message.args = "{}";
  return InvokeRequest{std::move(message.command), std::move(message.args), std::move(message.detached)};
}

PluginReply call_plugin(const std::vector<Plugin>& plugins, const PluginRequest& request) {
  for (const auto& plugin : plugins) {
    // One that acts only on what the user did is the shell's to call, never the page's.
    if (plugin.name != request.plugin || !plugin.call || !plugin.page_callable) continue;
    return plugin.call(request.operation, request.argument);
  }
  return {false, "plugin " + request.plugin + " not found"};
}

void dispatch_call(const Config& config, std::unique_ptr<CommandCall> call) {
  // With no dispatch or no managed state, the call is refused as not found.
  if (!config.dispatch || config.managed_state == nullptr) {
    call->refuse("Command " + call->name() + " not found");
    return;
  }
  config.dispatch(std::move(call), *config.managed_state);
}

std::string reply_json(bool ok, const std::string& text) {
  return nlohmann::json{{"ok", ok}, {"text", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tallowby::shell
