// The module WebKit loads into each web process of the application's windows: it hands a
// large event's payload, given as a sealed memfd, to the page's bridge as one string. The
// text is read from the mapping straight into the script string, instead of through WebKit's
// argument encoding and its shared-memory copies.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "webview_host/page_extension.hpp"

namespace {

using namespace vantor::webview_host::page_extension;

bool of_app_origin(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri != nullptr && std::string_view(uri).starts_with(kAppOriginPrefix);
}

// Hands `text` to window.__vantorBridge.emitText in the top frame's main world, as the
// host's script path does; a page without the bridge gets nothing.
void emit_text(WebKitWebPage* page, const char* event, const char* data, std::size_t size) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return;
  JSCContext* js = webkit_frame_get_js_context(frame);
  JSCValue* global = jsc_context_get_global_object(js);
  JSCValue* bridge = jsc_value_object_get_property(global, "__vantorBridge");
  if (jsc_value_is_object(bridge)) {
    GBytes* bytes = g_bytes_new_static(data, size);
    JSCValue* text = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    JSCValue* name = jsc_value_new_string(js, event);
    JSCValue* result =
        jsc_value_object_invoke_method(bridge, "emitText", JSC_TYPE_VALUE, name, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    g_object_unref(name);
    g_object_unref(text);
    // A listener's throw is caught by the bridge; a parse failure ends here, as a script
    // exception would.
    jsc_context_clear_exception(js);
  }
  g_object_unref(bridge);
  g_object_unref(global);
  g_object_unref(js);
}

// Mappings of the host's pooled memfds (sealed against shrinking only: the host writes each
// next text into them), kept from one event to the next. Mapping and unmapping a megabyte
// for every event cost the web process about a tenth of the event: populating the pages,
// then flushing them from every core the process ran on. A mapping never reaches past the
// file's end, which cannot move back. Bounded: a few, each at most kKeptBytes, the least
// recently used going first; one that outlived its memfd in the host holds only its pages.
// A memfd is known again by its inode number, which the kernel counts up for every new
// file. Web process main thread only.
struct KeptMapping {
  dev_t device = 0;
  ino_t inode = 0;
  const char* data = nullptr;
  std::size_t length = 0;
};
constexpr std::size_t kKeptMappings = 4;
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
std::vector<KeptMapping>& kept_mappings() {
  static std::vector<KeptMapping> kept;
  return kept;
}

// At least `size` bytes of the memfd, from a kept mapping or a new one kept from now on;
// null when it cannot be mapped.
const char* kept_mapping(int fd, const struct stat& info, std::size_t size) {
  auto& kept = kept_mappings();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->device != info.st_dev || it->inode != info.st_ino) continue;
    KeptMapping found = *it;
    kept.erase(it);
    if (found.length < size) {
      munmap(const_cast<char*>(found.data), found.length);
      break;
    }
    kept.insert(kept.begin(), found);
    return found.data;
  }
  // The whole file as it is now, up to the bound: its next, longer texts still fit.
  const std::size_t length = std::max(size, std::min(static_cast<std::size_t>(info.st_size), kKeptBytes));
  void* data = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  kept.insert(kept.begin(), KeptMapping{info.st_dev, info.st_ino, static_cast<const char*>(data), length});
  if (kept.size() > kKeptMappings) {
    munmap(const_cast<char*>(kept.back().data), kept.back().length);
    kept.pop_back();
  }
  return static_cast<const char*>(data);
}

void deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kEventParameters)) ||
      fds == nullptr || g_unix_fd_list_get_length(fds) != 1) {
    return;
  }
  const char* event = nullptr;
  guint64 size = 0;
  // "&s": the name stays the message's own, nothing to free.
  g_variant_get(parameters, "(&st)", &event, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return;
  // Only a memfd that can no longer shrink is mapped: a page of the mapping past the file's
  // end would stop the web process when read.
  struct stat info {};
  int seals = fcntl(fd, F_GET_SEALS);
  if (size == 0 || seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(fd, &info) != 0 ||
      static_cast<guint64>(info.st_size) < size || !of_app_origin(page)) {
    close(fd);
    return;
  }
  if ((seals & F_SEAL_WRITE) == 0 && size <= kKeptBytes) {
    const char* data = kept_mapping(fd, info, size);
    close(fd);
    if (data != nullptr) emit_text(page, event, data, size);
    return;
  }
  // A memfd of one event (sealed against writes): mapped for it alone.
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return;
  emit_text(page, event, static_cast<const char*>(data), size);
  munmap(data, size);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kEventMessage) != 0) return FALSE;
  deliver(page, message);
  // The text is read: the host may write its next one into that memfd.
  webkit_user_message_send_reply(message, webkit_user_message_new(kDoneMessage, nullptr));
  return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
}
