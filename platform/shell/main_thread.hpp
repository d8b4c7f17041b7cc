#pragma once
// Runs work on the main thread, the one that runs the GTK event loop.
//
// Thread-safety: any thread.

#include <functional>

namespace platform::shell {

/// Queues `work` to run on the main loop, after the work queued before it. On the main thread
/// itself (while it runs the loop) the work runs at once.
void run_on_main(std::function<void()> work);

}  // namespace platform::shell
