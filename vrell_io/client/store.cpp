/*
 * Builds the error values and display texts of the store interface and supplies default operations
 * on top of the primitives a back end implements. Most defaults forward to one or two virtual
 * calls and stop at the first error. The two stream classes are pull adapters: nothing is read,
 * deleted or filtered by them until a caller asks for the next item.
 */
#include "vrell_io/client/store.hpp"

#include <algorithm>
#include <utility>

namespace vrell_io::client {

ClientError ClientError::generic(std::string store, std::string message) {
  return ClientError{Kind::kGeneric, std::move(store), std::move(message)};
}

ClientError ClientError::not_found(std::string store, const Path& path, std::string detail) {
  return ClientError{Kind::kNotFound, std::move(store),
                     "Object at location " + path.to_string() + " not found: " + detail};
}

ClientError ClientError::already_exists(std::string store, const Path& path) {
  return ClientError{Kind::kAlreadyExists, std::move(store),
                     "Object at location " + path.to_string() + " already exists"};
}

ClientError ClientError::not_implemented(std::string store) {
  return ClientError{Kind::kNotImplemented, std::move(store), "Operation not yet implemented."};
}

std::string ClientError::to_string() const {
  switch (kind) {
    case Kind::kGeneric:
      // Only this kind needs the store name added; the factories for the other kinds already put a
      // complete sentence in the message.
      return "Generic " + store + " error: " + message;
    case Kind::kNotFound:
    case Kind::kAlreadyExists:
    case Kind::kInvalidPath:
    case Kind::kNotImplemented:
      return message;
  }
  return message;
}

std::string Range::debug() const { return std::to_string(start) + ".." + std::to_string(end); }

std::string PutOptions::debug() const {
  return std::string("PutOptions { mode: ") + (mode == Mode::kOverwrite ? "Overwrite" : "Create") +
         " }";
}

std::expected<std::size_t, IoError> ByteSink::write_vectored(
    std::span<const std::span<const std::uint8_t>> runs) {
  for (const auto& run : runs) {
    // Hands over a single run, so the count returned covers at most that run and the caller must
    // offer the rest again. For runs of 0, 4 and 6 bytes, the answer is at most 4.
    if (!run.empty()) return write(run);
  }
  return write({});
}

Result<void> Store::put(const Path& location, Bytes bytes) {
  return put_opts(location, std::move(bytes), PutOptions{});
}

Result<GetResult> Store::get(const Path& location) { return get_opts(location, GetOptions{}); }

Result<std::vector<Bytes>> Store::get_ranges(const Path& location, std::span<const Range> ranges) {
  std::vector<Bytes> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) {
    auto bytes = get_range(location, r);
    // The first failing range ends the call, and the buffers read before it are dropped.
    if (!bytes) return std::unexpected(std::move(bytes).error());
    out.push_back(std::move(*bytes));
  }
  return out;
}

namespace {

class DeleteStream final : public vrell_core::utils::stream::Stream<Result<Path>> {
 public:
  DeleteStream(StorePtr store, PathStream input)
      : store_(std::move(store)), input_(std::move(input)) {}
  // Each pull takes one input item and deletes at most one object, so a caller that stops pulling
  // leaves the remaining objects in place. A failed delete is returned as an item, and the next
  // pull goes on with the following path.
  std::optional<Result<Path>> next() override {
    auto item = input_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) return std::move(*item);
    auto deleted = store_->delete_object(**item);
    if (!deleted) return Result<Path>(std::unexpected(std::move(deleted).error()));
    return std::move(*item);
  }

 private:
  StorePtr store_;
  PathStream input_;
};

class OffsetFilter final : public vrell_core::utils::stream::Stream<Result<ObjectMeta>> {
 public:
  OffsetFilter(MetaStream inner, Path offset)
      : inner_(std::move(inner)), offset_(std::move(offset)) {}
  std::optional<Result<ObjectMeta>> next() override {
    while (auto item = inner_->next()) {
      // Errors pass through so that a failed listing is not mistaken for a short one. The
      // comparison is strict: with offset "a/b", the object "a/b" is skipped and "a/c" is kept.
      if (!item->has_value() || (*item)->location > offset_) return item;
    }
    return std::nullopt;
  }

 private:
  MetaStream inner_;
  Path offset_;
};

}  // namespace

PathStream Store::delete_stream(PathStream locations) {
  // The stream shares ownership of the store and may outlive the caller's pointer. This needs a
  // store already held by a shared_ptr; otherwise shared_from_this throws.
  return std::make_unique<DeleteStream>(shared_from_this(), std::move(locations));
}

MetaStream Store::list_with_offset(const std::optional<Path>& prefix, const Path& offset) {
  return std::make_unique<OffsetFilter>(list(prefix), offset);
}

Result<void> Store::rename(const Path& from, const Path& to) {
  auto copied = copy(from, to);
  // The source is deleted only after the copy has succeeded, so a failed copy loses nothing. If
  // the delete then fails, both objects exist and the caller gets the delete's error.
  if (!copied) return copied;
  return delete_object(from);
}

Result<std::vector<std::string>> Store::list_object_names(const std::optional<Path>& prefix) {
  auto listed = list_with_delimiter(prefix);
  if (!listed) return std::unexpected(std::move(listed).error());
  std::vector<std::string> names;
  names.reserve(listed->objects.size());
  // Sub-directories arrive in common_prefixes and are left out; only objects give names.
  for (const ObjectMeta& object : listed->objects) names.push_back(object.location.filename());
  return names;
}

Result<void> Store::rename_if_not_exists(const Path& from, const Path& to) {
  // An existing target stops the operation here, with the source untouched.
  auto copied = copy_if_not_exists(from, to);
  if (!copied) return copied;
  return delete_object(from);
}

}  // namespace vrell_io::client
