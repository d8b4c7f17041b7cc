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

// A report of undefined behaviour comes with the stack that led there; the build makes it stop
// the program (-fno-sanitize-recover), so that it fails its test.
ZORV_SANITIZER_HOOK const char* __ubsan_default_options() { return "print_stacktrace=1"; }
