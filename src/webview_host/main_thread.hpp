#pragma once

#include <cstdint>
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
// Queues `work` to run on the main thread's event loop; safe from any thread. Work that
// throws (an allocation failure) is abandoned and counted: nothing unwinds into GTK.
void post_to_main(std::function<void()> work);
// Failures the main loop's work and the windows' signal handlers caught and went past.
void note_main_loop_failure();
std::uint64_t main_loop_failures();

}  // namespace vantor::webview_host
