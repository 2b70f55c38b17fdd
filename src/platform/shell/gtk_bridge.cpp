// The bridge: script messages from the page read, checked and routed; replies sent back.
#include <iostream>
#include <optional>
#include <utility>

#include "platform/shell/bridge_message.hpp"
#include "platform/shell/gtk_bridge_message.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"

namespace tallowby::shell::gtk {
namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const {
    if (r) webkit_script_message_reply_unref(r);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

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
  // Nothing of a message is read for another page; ours is read whole and within bounds, or
  // refused at once with the reason.
  if (!own_origin(page_uri ? page_uri : "", kOrigin)) {
    page_reply->send(false, std::string(kNotOurPage));
    return;
  }
  auto read = read_page_message(message, app_.token());
  if (auto* refusal = std::get_if<std::string>(&read)) {
    page_reply->send(false, *refusal);
    return;
  }
  BridgeRequest request =
      read_bridge_message(std::get<BridgeMessage>(std::move(read)), app_.token(), page_uri ? page_uri : "", kOrigin);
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
