#include "platform/shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tallowby::shell {
namespace {

// Injected into the top frame only: the token keeps frames and other origins from calling the
// host. It is no secret from this page's own script (which could read it, by wrapping
// Object.assign say), and needs to be none: that script may call the host anyway. The closure
// only keeps the plumbing from being replaced by accident; the entry points are read-only.
constexpr std::string_view kScriptHead = R"JS((() => {
  if (window.__tallowby__) return;
  const token = ")JS";

// WebKit's message handlers answer each message with a promise of the reply.
constexpr std::string_view kWebkitPost = R"JS(";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallowby;
  const post = (message) => {
    if (!handler) return Promise.reject("the tallowby host is not available");
    return handler.postMessage(Object.assign({ token }, message)).then((reply) => {
      if (reply && reply.ok) return reply.text;
      throw reply && typeof reply.text === "string" ? reply.text : "the host gave no answer";
    });
  };
)JS";

// WebView2's messages are one way: each carries an id and the host posts {id, ok, text} back.
constexpr std::string_view kWebview2Post = R"JS(";
  const webview = window.chrome && window.chrome.webview;
  const pending = new Map();
  let nextCall = 1;
  if (webview) {
    webview.addEventListener("message", (event) => {
      const reply = event.data;
      const waiting = reply && pending.get(reply.id);
      if (!waiting) return;
      pending.delete(reply.id);
      if (reply.ok) waiting.resolve(reply.text);
      else waiting.reject(typeof reply.text === "string" ? reply.text : "the host gave no answer");
    });
  }
  const post = (message) => {
    if (!webview) return Promise.reject("the tallowby host is not available");
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      webview.postMessage(Object.assign({ token, id }, message));
    });
  };
)JS";

constexpr std::string_view kScriptBody = R"JS(
  const detachFrom = 32768;
  const listeners = new Map();
  let nextId = 1;
  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error("[BRIDGE]listener of " + event + " failed", error);
      }
    }
  };
  const api = Object.freeze({
    invoke(command, args) {
      let text;
      // Long text values of the record go beside its JSON as they are: encoding them here and
      // parsing them again in the host cost far more than the copy that carries them.
      const detached = [];
      let record;
      let first = true;
      try {
        text = JSON.stringify(args === undefined ? {} : args, function (key, value) {
          if (first) {
            first = false;
            record = value;
          } else if (this === record && typeof value === "string" && value.length >= detachFrom && !Array.isArray(record)) {
            detached.push(key, value);
            return undefined;
          }
          return value;
        });
      } catch (error) {
        return Promise.reject(String(error));
      }
      const message = { kind: "invoke", command: String(command), args: text === undefined ? "{}" : text };
      if (detached.length > 0) message.detached = detached;
      return post(message);
    },
    listen(event, handler) {
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(() => {
        const handlers = listeners.get(name);
        if (handlers) handlers.delete(id);
      });
    },
    emit(event, payload) {
      deliver(String(event), payload);
      return Promise.resolve();
    },
  });
  const hidden = (name, value) => Object.defineProperty(window, name, { value, enumerable: false, writable: false, configurable: false });
  hidden("__tallowby__", api);
  hidden("__tallowby_deliver__", (batch) => {
    for (const [event, payload] of batch) deliver(event, payload);
  });
  hidden("__tallowby_plugin__", (plugin, operation, argument) =>
    post({ kind: "plugin", plugin: String(plugin), operation: String(operation), argument: String(argument) }).catch((error) =>
      console.error("[BRIDGE]" + plugin + " " + operation + " refused", error)));
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token, BridgeTransport transport) {
  std::string script(kScriptHead);
  script += token;  // hex digits only, safe inside the string literal
  script += transport == BridgeTransport::webview2 ? kWebview2Post : kWebkitPost;
  script += kScriptBody;
  return script;
}

std::string delivery_script(std::string_view batch_json_array) {
  // The batch travels as one string literal for JSON.parse: a large array literal costs the
  // script parser many times more than JSON.parse costs for the same text.
  std::string script = "window.__tallowby_deliver__(JSON.parse(";
  script += nlohmann::json(std::string(batch_json_array)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += "));undefined";
  return script;
}

}  // namespace tallowby::shell
