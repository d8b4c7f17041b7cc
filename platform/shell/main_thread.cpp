/*
 * Passes a closure to GLib's default main context through a heap box, since the C callback carries
 * only a pointer.
 */
#include "platform/shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace platform::shell {

void run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // The destroy notify frees the box after the run, so the callback must not.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform::shell
