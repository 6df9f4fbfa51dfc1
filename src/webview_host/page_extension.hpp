#pragma once

#include <cstddef>
#include <string_view>

// What the host and its web-process module (page_extension.cpp) say to each other.
namespace vantor::webview_host::page_extension {

// The module's greeting to the view, once per page of each web process: from then on large
// events may go through it.
inline constexpr const char* kReadyMessage = "vantor.page-extension";
// One event: parameters "(st)", its name and the size of its payload's JSON text; the text
// itself is in the message's one descriptor, a memfd sealed at least against shrinking,
// which the web process maps read-only.
inline constexpr const char* kEventMessage = "vantor.event";
inline constexpr const char* kEventParameters = "(st)";
// The module's reply to each event message, once it has read the text: the host may then
// write the next one into the same memfd.
inline constexpr const char* kDoneMessage = "vantor.event-done";
// Payloads below this go as a script argument, where WebKit's own copies cost less than a
// descriptor, a mapping and a page of their own.
inline constexpr std::size_t kMinPayload = 64 * 1024;
// The page the module delivers into: the application origin's top frame.
inline constexpr std::string_view kAppOriginPrefix = "vantor://app/";

}  // namespace vantor::webview_host::page_extension
