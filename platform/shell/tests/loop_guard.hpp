#pragma once
// For tests that run the shell's event loop until their page has finished: while a guard
// lives, a page that has not finished within the time ends the loop and fails the test.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace platform::shell::testing {

class LoopGuard {
 public:
  explicit LoopGuard(unsigned seconds = 60)
      : source_(g_timeout_add_seconds(
            seconds,
            [](gpointer) -> gboolean {
              ADD_FAILURE() << "the page did not finish in time";
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            nullptr)) {}
  ~LoopGuard() { g_source_remove(source_); }
  LoopGuard(const LoopGuard&) = delete;
  LoopGuard& operator=(const LoopGuard&) = delete;

 private:
  guint source_;
};

}  // namespace platform::shell::testing
