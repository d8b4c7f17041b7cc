// ThreadSanitizer cannot see the synchronisation inside Arrow's uninstrumented library, so it
// reports Arrow's own patterns as races when reads run on several threads:
// - the lazily cached type and schema fingerprints (arrow::detail::LoadFingerprint publishes them
//   with an atomic compare-and-swap), compared by arrow::Schema::Equals and arrow::TypeEquals,
//   and copied through an output string stream (libstdc++'s streambuf::xsputn) into the
//   fingerprints of nested types inside libarrow, where no Arrow frame is left to name;
// - a future's shared state released by Arrow's I/O thread after the waiter woke (an atomic
//   reference count), and the control block of an arrow::FutureImpl freed by the callbacks of
//   arrow::internal::Executor::Submit;
// - a schema whose last owner is a record batch: arrow::SimpleRecordBatch's destructor runs in
//   libarrow and takes the schema's count down there, so the free that follows looks racy with a
//   release made on another thread (the take node's read-ahead tasks dropping their batches).
// Other builds never call this hook.
extern "C" const char* __tsan_default_suppressions() {
  return "race:arrow::detail::LoadFingerprint\n"
         "race:arrow::Schema::Equals\n"
         "race:arrow::TypeEquals\n"
         "race:std::basic_streambuf<char, std::char_traits<char> >::xsputn\n"
         "race:arrow::FutureImpl::Wait\n"
         "race:std::_Sp_counted_deleter<arrow::FutureImpl*,\n"
         "race:std::_Sp_counted_ptr_inplace<arrow::Schema,\n";
}
