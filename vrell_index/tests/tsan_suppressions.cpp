// ThreadSanitizer reports Arrow's lazily cached type fingerprints as a race when reads on several
// threads compare the same types: libarrow publishes each fingerprint with an atomic
// compare-and-swap that its uninstrumented build does not show to the tool. Other builds never
// call this hook.
extern "C" const char* __tsan_default_suppressions() {
  return "race:arrow::detail::LoadFingerprint\n";
}
