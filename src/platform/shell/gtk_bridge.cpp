// The bridge: script messages from the page read, checked and routed; replies sent back.
#include <iostream>
#include <optional>
#include <utility>

#include "platform/shell/bridge_message.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"

namespace tallowby::shell::gtk {
namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const {
    if (r) webkit_script_message_reply_unref(r);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

std::string property_text(JSCValue* object, const char* name) {
  GObj<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GStr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

// The whole string, NULs included, as UTF-8.
std::optional<std::string> string_bytes(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// The argument values the bridge script sent beside the JSON record: [key, text, key, text, ...].
std::vector<DetachedArg> detached_args(JSCValue* message) {
  std::vector<DetachedArg> out;
  GObj<JSCValue> list(jsc_value_object_get_property(message, "detached"));
  if (!list || !jsc_value_is_array(list.get())) return out;
  GObj<JSCValue> length(jsc_value_object_get_property(list.get(), "length"));
  const int count = length && jsc_value_is_number(length.get()) ? jsc_value_to_int32(length.get()) : 0;
  for (int i = 0; i + 1 < count; i += 2) {
    GObj<JSCValue> key(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i)));
    GObj<JSCValue> text(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i + 1)));
    auto key_text = string_bytes(key.get());
    auto value_text = string_bytes(text.get());
    if (key_text && value_text) out.emplace_back(std::move(*key_text), std::move(*value_text));
  }
  return out;
}

BridgeMessage read_message(JSCValue* message) {
  BridgeMessage out;
  out.is_object = jsc_value_is_object(message);
  if (!out.is_object) return out;
  out.token = property_text(message, "token");
  out.kind = property_text(message, "kind");
  if (out.kind == "plugin") {
    out.plugin = property_text(message, "plugin");
    out.operation = property_text(message, "operation");
    out.argument = property_text(message, "argument");
  } else if (out.kind == "invoke") {
    out.command = property_text(message, "command");
    out.args = property_text(message, "args");
    out.detached = detached_args(message);
  }
  return out;
}

// Replies on the main thread, once. A call dropped without an answer still settles the
// page's promise, so nothing on the page waits forever.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() {
    if (reply_) send(false, "the host dropped the call");
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(bool ok, const std::string& text) {
    if (!reply_) return;
    const std::string json = reply_json(ok, text);
    GObj<JSCValue> value(jsc_value_new_from_json(context_.get(), json.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  ReplyPtr reply_;
  GObj<JSCContext> context_;
};

class BridgeCall final : public CommandCall {
 public:
  BridgeCall(InvokeRequest request, std::shared_ptr<PageReply> reply)
      : request_(std::move(request)), reply_(std::move(reply)) {}
  ~BridgeCall() override {
    // The reply must be released on the main thread, where WebKit objects live.
    if (reply_) glib::on_main_thread([reply = std::move(reply_)]() mutable { reply.reset(); });
  }

  const std::string& name() const override { return request_.command; }
  const std::string& args() const override { return request_.args; }
  std::vector<DetachedArg> take_detached_args() override { return std::exchange(request_.detached, {}); }
  void answer(std::string text) override { settle(true, std::move(text)); }
  void refuse(std::string text) override { settle(false, std::move(text)); }

 private:
  void settle(bool ok, std::string text) {
    if (!reply_) return;
    glib::on_main_thread([reply = std::move(reply_), ok, text = std::move(text)]() { reply->send(ok, text); });
  }

  InvokeRequest request_;
  std::shared_ptr<PageReply> reply_;
};

}  // namespace

void GtkWebkitWindow::on_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(message));
  const char* page_uri = webkit_web_view_get_uri(view_);
  BridgeRequest request =
      read_bridge_message(read_message(message), app_.token(), page_uri ? page_uri : "", kOrigin);
  if (auto* refusal = std::get_if<BridgeRefusal>(&request)) {
    page_reply->send(false, refusal->text);
  } else if (auto* plugin = std::get_if<PluginRequest>(&request)) {
    const PluginReply result = call_plugin(app_.config().plugins, *plugin);
    page_reply->send(result.ok, result.text);
  } else {
    auto call = std::make_unique<BridgeCall>(std::get<InvokeRequest>(std::move(request)), std::move(page_reply));
    dispatch_call(app_.config(), std::move(call));
  }
}

}  // namespace tallowby::shell::gtk
