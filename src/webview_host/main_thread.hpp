#pragma once

#include <functional>

namespace vantor::webview_host {

// GTK and WebKit are used from one thread only: the thread that built the application and
// runs its event loop. Everything else reaches them by posting work here.

// Marks the calling thread as the main thread; called once when the application is built.
void adopt_main_thread();
bool on_main_thread();
// Stops the process with a message naming `where` when called off the main thread: a GTK
// call from another thread corrupts state silently, so it must never get that far.
void require_main_thread(const char* where);
// Queues `work` to run on the main thread's event loop; safe from any thread.
void post_to_main(std::function<void()> work);

}  // namespace vantor::webview_host
