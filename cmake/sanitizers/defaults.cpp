// Linked into every executable of a sanitizer build: what the sanitizers need to know about this
// system's libraries. Built into the program rather than set in the environment, so that a test
// executable run by hand, and every process it starts (workers, the application), runs under the
// same settings as under ctest. Settings given in the environment (ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS) still come after these and win.

#define ZORV_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// Memory the system's libraries keep until exit: the font configuration's cache and the page
// engine's heaps (both reached through the shell's windows).
ZORV_SANITIZER_HOOK const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

// A report of undefined behaviour comes with the stack that led there. It does not stop the
// process: the sanitizer reads a suppressions file only when it first meets a checked call, which
// may be where a test has taken every descriptor, and without one the vptr check's report on
// the page engine's own shared pointers (its control blocks come from a library built without
// the sanitizer, so the check cannot read their type) would end the shell's tests.
ZORV_SANITIZER_HOOK const char* __ubsan_default_options() { return "print_stacktrace=1"; }
