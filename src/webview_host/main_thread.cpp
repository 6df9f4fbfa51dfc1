#include "webview_host/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantor::webview_host {
namespace {

std::atomic<std::thread::id> main_thread_id{};
std::atomic<std::uint64_t> failures{0};

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    note_main_loop_failure();
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void note_main_loop_failure() { failures.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t main_loop_failures() { return failures.load(std::memory_order_relaxed); }

void adopt_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void require_main_thread(const char* where) {
  if (on_main_thread()) return;
  std::fprintf(stderr, "webview host: %s called off the main thread\n", where);
  std::abort();
}

void post_to_main(std::function<void()> work) {
  // Always queued, also from the main thread itself: the work runs from the loop, never
  // inside the caller (which may be in the middle of a GTK signal).
  auto* boxed = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, boxed, free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace vantor::webview_host
