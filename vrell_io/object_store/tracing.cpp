/*
 * Decorates a client store so that its operations run inside debug-level log spans, with arguments
 * and results handed through unchanged. Each span is a named local, which keeps it alive until the
 * target has returned; an unnamed temporary would end before the forwarded call began. Multipart
 * uploads are the exception: starting one opens no span, and the returned sink is replaced by a
 * wrapper that opens a span for each later call on it.
 */
#include "vrell_io/object_store/tracing.hpp"

#include <utility>
#include <vector>

namespace vrell_io::object_store::tracing {

namespace {

using platform::log::Field;
using platform::log::Level;
using platform::log::Span;

// Takes a callable instead of a finished list, which leaves building the debug texts to Span. The
// callables capture the operation's arguments by reference; those outlive the span, which is a
// local of the same call.
template <typename MakeFields>
Span span(const char* name, MakeFields&& fields) {
  return Span(Level::kDebug, kTarget, name, std::forward<MakeFields>(fields));
}

Span span(const char* name) { return Span(Level::kDebug, kTarget, name); }

std::vector<Field> location_field(const client::Path& p) { return {{"location", p.debug()}}; }

std::vector<Field> from_to(const client::Path& from, const client::Path& to) {
  return {{"from", from.debug()}, {"to", to.debug()}};
}

// Keeps an absent prefix ("None") distinct in the log from a present but empty one, which still
// prints inside "Some(...)".
std::string prefix_debug(const std::optional<client::Path>& prefix) {
  return prefix ? "Some(" + prefix->debug() + ")" : "None";
}

}  // namespace

std::string TracedObjectStore::display() const {
  return "TracedObjectStore(" + target_->display() + ")";
}

std::string TracedObjectStore::debug() const {
  return "TracedObjectStore { target: " + target_->debug() + " }";
}

// The span records the location only, neither the payload nor its size; the bytes are moved on to
// the target without a copy.
client::Result<void> TracedObjectStore::put(const client::Path& location, client::Bytes bytes) {
  const Span s = span("put", [&] { return location_field(location); });
  return target_->put(location, std::move(bytes));
}

client::Result<void> TracedObjectStore::put_opts(const client::Path& location, client::Bytes bytes,
                                                 const client::PutOptions& opts) {
  const Span s = span("put_opts", [&] {
    return std::vector<Field>{{"location", location.debug()}, {"opts", opts.debug()}};
  });
  return target_->put_opts(location, std::move(bytes), opts);
}

// A failed start is returned as it came, before the sink is touched. On success only the sink is
// swapped, and the wrapper takes ownership of the original; the rest of the upload, which the
// caller may need for abort_multipart, stays as the target made it.
client::Result<client::MultipartUpload> TracedObjectStore::put_multipart(
    const client::Path& location) {
  auto upload = target_->put_multipart(location);
  if (!upload) return upload;
  upload->sink = std::make_unique<TracedAsyncWrite>(std::move(upload->sink));
  return upload;
}

client::Result<void> TracedObjectStore::abort_multipart(const client::Path& location,
                                                        const std::string& multipart_id) {
  const Span s = span("abort_multipart", [&] {
    // The id is put in quotes so that an empty one remains visible in the log.
    return std::vector<Field>{{"location", location.debug()},
                              {"multipart_id", "\"" + multipart_id + "\""}};
  });
  return target_->abort_multipart(location, multipart_id);
}

// Only the location is logged here; the options reach the target but do not appear in the span.
client::Result<client::GetResult> TracedObjectStore::get_opts(const client::Path& location,
                                                              const client::GetOptions& opts) {
  const Span s = span("get_opts", [&] { return location_field(location); });
  return target_->get_opts(location, opts);
}

client::Result<client::Bytes> TracedObjectStore::get_range(const client::Path& location,
                                                           client::Range range) {
  const Span s = span("get_range", [&] {
    return std::vector<Field>{{"location", location.debug()}, {"range", range.debug()}};
  });
  return target_->get_range(location, range);
}

// Passes the whole batch on in one call, so the target can apply its own strategy for several
// ranges. One span covers the batch, and the ranges themselves are not logged.
client::Result<std::vector<client::Bytes>> TracedObjectStore::get_ranges(
    const client::Path& location, std::span<const client::Range> ranges) {
  const Span s = span("get_ranges", [&] { return location_field(location); });
  return target_->get_ranges(location, ranges);
}

client::Result<client::ObjectMeta> TracedObjectStore::head(const client::Path& location) {
  const Span s = span("head", [&] { return location_field(location); });
  return target_->head(location);
}

client::Result<void> TracedObjectStore::delete_object(const client::Path& location) {
  const Span s = span("delete", [&] { return location_field(location); });
  return target_->delete_object(location);
}

// The span closes when the stream is handed back, so work the target does while the caller
// consumes the stream falls outside it.
client::MetaStream TracedObjectStore::list(const std::optional<client::Path>& prefix) {
  const Span s = span("list", [&] { return std::vector<Field>{{"prefix", prefix_debug(prefix)}}; });
  return target_->list(prefix);
}

client::Result<client::ListResult> TracedObjectStore::list_with_delimiter(
    const std::optional<client::Path>& prefix) {
  const Span s = span("list_with_delimiter", [&] {
    return std::vector<Field>{{"prefix", prefix_debug(prefix)}};
  });
  return target_->list_with_delimiter(prefix);
}

client::Result<std::vector<std::string>> TracedObjectStore::list_object_names(
    const std::optional<client::Path>& prefix) {
  const Span s = span("list_object_names", [&] {
    return std::vector<Field>{{"prefix", prefix_debug(prefix)}};
  });
  return target_->list_object_names(prefix);
}

client::Result<void> TracedObjectStore::copy(const client::Path& from, const client::Path& to) {
  const Span s = span("copy", [&] { return from_to(from, to); });
  return target_->copy(from, to);
}

client::Result<void> TracedObjectStore::rename(const client::Path& from, const client::Path& to) {
  const Span s = span("rename", [&] { return from_to(from, to); });
  return target_->rename(from, to);
}

// Forwards to the target's own conditional operation instead of composing it from head and copy,
// so whatever guarantee the target gives about an existing destination is kept.
client::Result<void> TracedObjectStore::copy_if_not_exists(const client::Path& from,
                                                           const client::Path& to) {
  const Span s = span("copy_if_not_exists", [&] { return from_to(from, to); });
  return target_->copy_if_not_exists(from, to);
}

client::Result<void> TracedObjectStore::rename_if_not_exists(const client::Path& from,
                                                             const client::Path& to) {
  const Span s = span("rename_if_not_exists", [&] { return from_to(from, to); });
  return target_->rename_if_not_exists(from, to);
}

// Takes sole ownership of the sink, which must not be null because the calls below dereference it
// unchecked.
TracedAsyncWrite::TracedAsyncWrite(std::unique_ptr<client::ByteSink> writer)
    : writer_(std::move(writer)) {}

// Returns the target's byte count as it is, so a short write remains the caller's to continue. The
// sink does not know its location, so its spans carry no fields.
std::expected<std::size_t, client::IoError> TracedAsyncWrite::write(
    std::span<const std::uint8_t> data) {
  const Span s = span("put_multipart");
  return writer_->write(data);
}

// Shares its span name with write: three writes, one flush and a shutdown log four "put_multipart"
// spans and one "put_multipart_finish".
std::expected<void, client::IoError> TracedAsyncWrite::flush() {
  const Span s = span("put_multipart");
  return writer_->flush();
}

std::expected<void, client::IoError> TracedAsyncWrite::shutdown() {
  const Span s = span("put_multipart_finish");
  return writer_->shutdown();
}

// Does not check whether the store is already traced; wrapping one twice would open two nested
// spans for each forwarded operation, so apply it once per store.
client::StorePtr traced(client::StorePtr store) {
  return std::make_shared<TracedObjectStore>(std::move(store));
}

}  // namespace vrell_io::object_store::tracing
