#include "webview_host/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace vantor::webview_host {
namespace {

// Kept in one piece so the README's contract can be checked against it at a glance.
constexpr std::string_view kBridgeBody = R"JS(
  if (window.__vantorBridge) return;
  const handler = window.webkit.messageHandlers.vantorIpc;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify.bind(JSON);
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  let next = 0;
  const pending = new Map();
  const listeners = new Map();
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = doc + "-" + (++next);
    let text;
    try {
      text = stringify({ token, id, cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      reject(String(e && e.message ? e.message : e));
      return;
    }
    pending.set(id, { resolve, reject });
    post(text);
  });
  const moveCursor = (x, y) => new Promise((resolve, reject) => {
    const id = doc + "-" + (++next);
    const text = stringify({ token, id, op: "moveCursor", x: Number(x), y: Number(y) });
    pending.set(id, { resolve: () => resolve(undefined), reject });
    post(text);
  });
  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { callback };
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const bridge = Object.freeze({
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry.callback({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__vantorBridge", { value: bridge });
  Object.defineProperty(window, "vantorHost", { value: Object.freeze({ invoke, listen, moveCursor, isNative: true }), enumerable: true });
)JS";

}  // namespace

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_script(std::string_view token) {
  std::string script = "(() => {\n  const token = ";
  script += json_string(token);
  script += ";";
  script += kBridgeBody;
  script += "})();\n";
  return script;
}

std::string settle_script(std::string_view call_id, bool ok, std::string_view json_text) {
  std::string script = "window.__vantorBridge && window.__vantorBridge.settle(";
  script += json_string(call_id);
  script += ok ? ",true," : ",false,";
  script += json_text;
  script += ");";
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string script;
  script.reserve(payload_json.size() + event.size() + 64);
  script += "window.__vantorBridge && window.__vantorBridge.emit(";
  script += json_string(event);
  script += ",";
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace vantor::webview_host
