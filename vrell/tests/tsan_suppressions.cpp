// ThreadSanitizer cannot see the synchronisation inside Arrow's uninstrumented library, so it
// reports two of Arrow's own patterns as races when reads run on several threads: the lazily
// cached type fingerprints (published with an atomic compare-and-swap) and a future's shared
// state released by Arrow's I/O thread after the waiter woke (an atomic reference count). Other
// builds never call this hook.
extern "C" const char* __tsan_default_suppressions() {
  return "race:arrow::detail::LoadFingerprint\n"
         "race:arrow::FutureImpl::Wait\n";
}
