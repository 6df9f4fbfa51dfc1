#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor::webview_host {

// The name under which the page posts to the host: window.webkit.messageHandlers.vantorIpc.
inline constexpr std::string_view kIpcHandlerName = "vantorIpc";

// The script injected at document start into the top frame of every window. It defines
// window.vantorHost {invoke, listen} and the host's entry point window.__vantorBridge.
// `token` is the window's secret: only this script knows it, so a message that lacks it
// did not come from the application's top frame.
std::string bridge_script(std::string_view token);

// The script that settles one console call: `call_id` as the page sent it, and the answer
// as JSON text (the value, or the error text as a JSON string).
std::string settle_script(std::string_view call_id, bool ok, std::string_view json_text);

// The script that delivers one event to every listener of `event` in a window.
std::string event_script(std::string_view event, std::string_view payload_json);

// The body of the function that delivers one event given as the arguments `event` (its name)
// and `text` (its payload as JSON text): the page parses the text with JSON.parse, so a large
// payload is never read by the script parser (nor hashed as a script source).
inline constexpr std::string_view kEventFunctionBody =
    "window.__vantorBridge && window.__vantorBridge.emitText(event, text);";

// JSON text of a string (for names and call ids put into scripts).
std::string json_string(std::string_view text);

// JSON text of a value, exactly as nlohmann's dump without indent, with invalid UTF-8
// replaced by U+FFFD, but with strings copied in runs instead of byte by byte: a megabyte
// of payload costs a scan and a copy.
std::string json_text(const nlohmann::ordered_json& value);
// The same text appended to `out` (a buffer kept by the caller keeps its pages).
void json_text_into(std::string& out, const nlohmann::ordered_json& value);

}  // namespace vantor::webview_host
