// ThreadSanitizer cannot see the synchronisation inside Arrow's uninstrumented library, so it
// reports Arrow's own patterns as races when reads run on several threads: the lazily cached
// type and schema fingerprints (published with an atomic compare-and-swap, then compared by
// Schema::Equals) and a future's shared state released by Arrow's I/O thread after the waiter
// woke (an atomic reference count), and Arrow's process-wide thread pool built on first use
// inside a function-local static, like the comparison table and canonical forms of Arrow's
// expression simplifier that the statistics pruning uses. The fragment reader's schema comparison computes those
// fingerprints inside Arrow with no Arrow frame left in the report, so it is named by its caller.
// Other builds never call this hook.
extern "C" const char* __tsan_default_suppressions() {
  return "race:arrow::detail::LoadFingerprint\n"
         "race:arrow::Schema::Equals\n"
         "race:arrow::FutureImpl::Wait\n"
         "race:arrow::internal::ThreadPool::SpawnReal\n"
         "race:arrow::compute::Comparison::Get\n"
         "race:arrow::compute::Canonicalize\n"
         "race:vrell::dataset::fragment::FragmentReader::read_batch\n";
}
