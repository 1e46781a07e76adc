#pragma once
// Which thread is the UI thread. Every WebKit, JSC, GTK and GLib-object call belongs on it;
// functions that make such calls and can be reached from elsewhere check it on entry, and
// debug builds abort with the caller's location when the check fails.
#include <source_location>

namespace shell::gtk {

// Marks the calling thread as the UI thread (once, before any window exists).
void set_ui_thread();
bool on_ui_thread();

#ifdef NDEBUG
inline void assert_ui_thread(std::source_location = std::source_location::current()) {}
#else
void assert_ui_thread(std::source_location where = std::source_location::current());
#endif

}  // namespace shell::gtk
