// The bridge: messages from the page read, checked and routed; replies posted back.
#include <utility>

#include "platform/shell/bridge_message.hpp"
#include "platform/shell/webview2_internal.hpp"

namespace tallowby::shell::webview2 {
namespace {

// A call's reply, posted back on the window's thread once. A call dropped without an answer
// still settles the page's promise, so nothing on the page waits forever.
class PageReply {
 public:
  // `view_` doubles as the sent flag: send() moves it out, so any later send, the destructor's
  // included, finds it empty and does nothing. The JSON is built on the caller's thread and posted
  // from the window's thread by a task that keeps its own share of the view.
  PageReply(std::shared_ptr<ViewPorts> view, long long id) : view_(std::move(view)), id_(id) {}
  ~PageReply() { send(false, "the host dropped the call"); }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(bool ok, std::string text) {
    if (!view_) return;
    auto view = std::move(view_);
    view->on_ui([view, json = reply_json(id_, ok, text)] { view->post_json(json); });
  }

 private:
  std::shared_ptr<ViewPorts> view_;
  const long long id_;
};

class BridgeCall final : public CommandCall {
 public:
  BridgeCall(InvokeRequest request, std::unique_ptr<PageReply> reply)
      : request_(std::move(request)), reply_(std::move(reply)) {}

  const std::string& name() const override { return request_.command; }
  const std::string& args() const override { return request_.args; }
  // Hands the detached arguments over once; afterwards the request keeps an empty list.
  std::vector<DetachedArg> take_detached_args() override { return std::exchange(request_.detached, {}); }
  // The call owns its reply, so a call destroyed before answer() or refuse() still refuses through
  // PageReply's destructor.
  void answer(std::string text) override { reply_->send(true, std::move(text)); }
  void refuse(std::string text) override { reply_->send(false, std::move(text)); }

 private:
  InvokeRequest request_;
  std::unique_ptr<PageReply> reply_;
};

}  // namespace

// A message whose source or JSON cannot be read gets no reply. Otherwise the reply is made before
// the message is judged, with whatever id was parsed (0 if none). Refusals and plug-in calls are
// then answered at once, and a command carries its reply into dispatch.
HRESULT Bridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  CoString json;
  if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(json.put()))) return S_OK;
  long long id = 0;
  BridgeMessage message = bridge_message_from_json(utf8(json.get()), &id);
  auto reply = std::make_unique<PageReply>(view_, id);
  BridgeRequest request = read_bridge_message(std::move(message), token_, utf8(source.get()), kOrigin);
  if (auto* refusal = std::get_if<BridgeRefusal>(&request)) {
    reply->send(false, refusal->text);
  } else if (auto* plugin = std::get_if<PluginRequest>(&request)) {
    const PluginReply result = call_plugin(config_.plugins, *plugin);
    reply->send(result.ok, result.text);
  } else {
    dispatch_call(config_, std::make_unique<BridgeCall>(std::get<InvokeRequest>(std::move(request)), std::move(reply)));
  }
  return S_OK;
}

}  // namespace tallowby::shell::webview2
