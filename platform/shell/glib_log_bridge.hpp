#pragma once
// Routes the messages of GLib-based libraries (GTK, WebKit, libsecret, ...) into the process's
// log subscriber: level from the GLib level, target from the log domain ("glib" when none), so
// they pass the same filters as the application's own events.
//
// Thread-safety: install once, from any thread; GLib then calls the bridge from any thread.

namespace platform::shell {

/// Installs the bridge. Returns false when it is already installed (GLib accepts one writer
/// per process).
bool install_glib_log_bridge();

}  // namespace platform::shell
