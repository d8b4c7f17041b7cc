/*
 * Reads and writes the manifest file of a table version. The 16-byte footer leads a reader to the
 * manifest, so a read goes from the end backwards: fetch the tail, check the footer, take the
 * manifest's position from it, then decode the frame found there. Writing runs forwards:
 * dictionaries, the optional index section, the manifest, then the footer with the position that
 * writing the manifest returned. The index section is reached through a position held in the
 * manifest itself, so it has to be written first and can be read later on its own.
 */
#include "vrell_table/io/manifest.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include <cstring>

#include "platform/log/log.hpp"
#include "vrell_file/datatypes.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/format/pb.hpp"

namespace vrell_table::io::manifest {

using vrell_core::Error;
using vrell_io::client::Path;

namespace {

constexpr const char* kTarget = "vrell_table::io::manifest";
// Layout, little-endian: bytes 0-7 the manifest's position, 8-9 the major version, 10-11 the minor
// version, 12-15 the magic.
constexpr std::uint64_t kFooterSize = 16;

// A view that owns nothing: the buffer must outlive every span taken from it.
std::span<const std::uint8_t> span_of(const arrow::Buffer& buffer) {
  return {buffer.data(), static_cast<std::size_t>(buffer.size())};
}

// Works on any host byte order and on unaligned pointers; the caller makes sure sizeof(T) bytes
// are readable. The bytes 2A 01 read as uint16 give 0x012A, which is 298. Widening the byte to T
// before the shift matters for 64-bit values, where shifting a plain int by up to 56 bits would be
// undefined.
template <typename T>
T get_le(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return v;
}

// Turns a client error into this library's Error, so that the assign-or-return macros can pass it
// up.
template <typename T>
Result<T> from_store(vrell_io::client::Result<T> result) {
  if (!result) return std::unexpected(Error::io_from(result.error()));
  return std::move(*result);
}

/// The bytes from the manifest's frame to the end of the file: the tail alone when it holds
/// them, else the part before the tail read once more and joined to it.
Result<std::shared_ptr<arrow::Buffer>> manifest_block(vrell_io::client::Store& store,
                                                      const Path& path, std::uint64_t size,
                                                      std::shared_ptr<arrow::Buffer> tail,
                                                      std::uint64_t position) {
  // Needs position <= size, or the subtraction wraps; the caller has checked it. With a 1000-byte
  // file and a 300-byte tail, position 900 needs 100 bytes, a slice of the tail from offset 200.
  // Position 500 needs 500 bytes, so 500 to 700 is read and put before the tail.
  const std::uint64_t length = size - position;
  const auto tail_size = static_cast<std::uint64_t>(tail->size());
  if (length <= tail_size) {
    // The slice shares the tail's memory and keeps it alive, so nothing is copied.
    return arrow::SliceBuffer(tail, static_cast<std::int64_t>(tail_size - length),
                              static_cast<std::int64_t>(length));
  }
  // The range ends exactly where the tail begins, so no byte is fetched twice or left out.
  VRELL_ASSIGN_OR_RETURN(auto front,
                         from_store(store.get_range(path, {position, size - tail_size})));
  auto joined = arrow::AllocateBuffer(static_cast<std::int64_t>(length));
  if (!joined.ok()) return std::unexpected(Error::io(joined.status().ToString()));
  std::uint8_t* out = (*joined)->mutable_data();
  std::memcpy(out, front->data(), static_cast<std::size_t>(front->size()));
  std::memcpy(out + front->size(), tail->data(), static_cast<std::size_t>(tail_size));
  return std::shared_ptr<arrow::Buffer>(std::move(*joined));
}

Result<Manifest> read_manifest_in_span(const vrell_io::object_store::ObjectStore& store,
                                       const Path& path) {
  vrell_io::client::Store& client = *store.inner;
  // The size is needed first, because the tail's range is counted from the end of the file.
  VRELL_ASSIGN_OR_RETURN(const auto meta, from_store(client.head(path)));
  const std::uint64_t size = meta.size;
  // A file no longer than kTailSize is read whole; without the test the unsigned subtraction would
  // wrap.
  const std::uint64_t tail_start = size > kTailSize ? size - kTailSize : 0;
  VRELL_ASSIGN_OR_RETURN(auto tail, from_store(client.get_range(path, {tail_start, size})));
  const auto tail_bytes = span_of(*tail);
  // Must come before the position is read: it guarantees at least 16 bytes in the tail, which the
  // pointer arithmetic below relies on.
  VRELL_TRY(check_footer(tail_bytes, store.display_path(path)));
  // The position is untrusted. In a 1000-byte file 980 is the last one accepted, leaving 20 bytes
  // and an empty body; testing position > size first keeps the subtraction from wrapping.
  const auto position = get_le<std::uint64_t>(tail_bytes.data() + tail_bytes.size() - kFooterSize);
  // The frame's 4-byte length and the footer must fit between the position and the end.
  if (position > size || size - position < 4 + kFooterSize) {
    return std::unexpected(Error::io(fmt::format(
        "Invalid format: manifest position {} leaves fewer than 20 bytes before the end of the "
        "{}-byte file",
        position, size)));
  }
  VRELL_ASSIGN_OR_RETURN(auto block, manifest_block(client, path, size, tail, position));
  const auto bytes = span_of(*block);
  const std::uint32_t recorded = get_le<std::uint32_t>(bytes.data());
  // What lies between the length prefix and the footer. A 100-byte block has an 80-byte body and
  // must record 80, so the manifest has to be the last thing written before the footer.
  const auto body = bytes.subspan(4, bytes.size() - 4 - kFooterSize);
  if (recorded != body.size()) {
    return std::unexpected(
        Error::io(fmt::format("Invalid format: manifest length does not match. Expected {}, got {}",
                              recorded, body.size())));
  }
  VRELL_ASSIGN_OR_RETURN(auto message, vrell_io::utils::decode_message<format::pb::Manifest>(body));
  return Manifest::from_proto(std::move(message));
}

}  // namespace

Result<void> check_footer(std::span<const std::uint8_t> tail, std::string_view shown) {
  if (tail.size() < kFooterSize) {
    return std::unexpected(Error::io("Invalid format: file size is smaller than 16 bytes"));
  }
  const std::uint8_t* footer = tail.data() + tail.size() - kFooterSize;
  // Tested before the version, so that a file of another kind is reported as such and not as an
  // unknown version.
  if (std::memcmp(footer + 12, vrell_io::traits::kMagic.data(), 4) != 0) {
    return std::unexpected(Error::io("Invalid format: magic number does not match"));
  }
  const auto major = static_cast<std::int16_t>(get_le<std::uint16_t>(footer + 8));
  const auto minor = static_cast<std::int16_t>(get_le<std::uint16_t>(footer + 10));
  // A flipped byte reads the same as a newer layout, so the text says both.
  if (major != kMajorVersion || minor != kMinorVersion) {
    return std::unexpected(Error::io(fmt::format(
        "Invalid format: manifest {} is damaged or of a version this reader does not know (its "
        "footer says version {}.{}; this reader reads version {}.{})",
        shown, major, minor, kMajorVersion, kMinorVersion)));
  }
  return {};
}

Result<Manifest> read_manifest(const vrell_io::object_store::ObjectStore& store, const Path& path) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "read_manifest", [&] {
    return std::vector<platform::log::Field>{{"path", path.to_string()}};
  });
  return read_manifest_in_span(store, path);
}

Result<std::vector<Index>> read_manifest_indexes(const vrell_io::object_store::ObjectStore& store,
                                                 const Path& path, const Manifest& manifest) {
  const platform::log::Span span(
      platform::log::Level::kDebug, kTarget, "read_manifest_indexes", [&] {
        return std::vector<platform::log::Field>{{"path", path.to_string()}};
      });
  // No section means no indices, and the file is not opened. Otherwise `path` must name the file
  // this manifest was read from, since the position points into it.
  if (!manifest.index_section) return std::vector<Index>{};
  VRELL_ASSIGN_OR_RETURN(const auto reader, store.open(path));
  VRELL_ASSIGN_OR_RETURN(auto section, vrell_io::utils::read_message<format::pb::IndexSection>(
                                           *reader, *manifest.index_section));
  std::vector<Index> indices;
  indices.reserve(section.indices.size());
  for (const auto& message : section.indices) {
    VRELL_ASSIGN_OR_RETURN(auto index, Index::from_proto(message));
    indices.push_back(std::move(index));
  }
  return indices;
}

Result<std::uint64_t> do_write_manifest(vrell_io::traits::Writer& writer, Manifest& manifest,
                                        const std::optional<std::vector<Index>>& indices) {
  // An empty list still writes a section; nullopt writes none and leaves manifest.index_section as
  // the caller set it.
  if (indices) {
    format::pb::IndexSection section;
    section.indices.reserve(indices->size());
    for (const Index& index : *indices) section.indices.push_back(index.to_proto());
    // Stored before the manifest is encoded below, or the file would not say where its indices
    // are.
    VRELL_ASSIGN_OR_RETURN(manifest.index_section,
                           vrell_io::traits::write_protobuf(writer, section));
  }
  return vrell_io::traits::write_struct(writer, manifest);
}

Result<std::uint64_t> write_manifest(vrell_io::traits::Writer& writer, Manifest& manifest,
                                     const std::optional<std::vector<Index>>& indices) {
  // Checked first, so a refused schema fails before anything is handed to the writer.
  VRELL_TRY(vrell_file::datatypes::check_types_read_back(manifest.schema));
  VRELL_TRY(vrell_file::writer::write_dictionaries(writer, manifest.schema));
  return do_write_manifest(writer, manifest, indices);
}

namespace {

/// "writing <path>: <text>": a storage error while a manifest is written says which file (on a
/// full disk, which step of the commit ran out of space), as the store names it.
std::string writing(std::string_view shown, std::string_view text) {
  return fmt::format("writing {}: {}", shown, text);
}

/// The upload of one manifest file, its storage errors naming the file.
class NamingSink final : public vrell_io::client::ByteSink {
 public:
  NamingSink(std::string shown, std::unique_ptr<vrell_io::client::ByteSink> inner)
      : shown_(std::move(shown)), inner_(std::move(inner)) {}

  std::expected<std::size_t, vrell_io::client::IoError> write(
      std::span<const std::uint8_t> data) override {
    return named(inner_->write(data));
  }
  std::expected<void, vrell_io::client::IoError> flush() override {
    return named(inner_->flush());
  }
  std::expected<void, vrell_io::client::IoError> shutdown() override {
    return named(inner_->shutdown());
  }

 private:
  template <typename T>
  std::expected<T, vrell_io::client::IoError> named(std::expected<T, vrell_io::client::IoError> r) {
    // Success passes through unchanged; only an error's message is rewritten, for example "disk
    // full" to "writing <path>: disk full".
    if (r) return r;
    return std::unexpected(vrell_io::client::IoError{writing(shown_, r.error().message)});
  }

  std::string shown_;
  std::unique_ptr<vrell_io::client::ByteSink> inner_;
};

}  // namespace

Result<void> write_manifest_file(vrell_io::client::Store& store, Manifest& manifest,
                                 const std::optional<std::vector<Index>>& indices,
                                 const Path& path) {
  const std::string shown = store.display_path(path);
  auto upload = store.put_multipart(path);
  // The naming sink does not exist yet at this point, so the path is added by hand.
  if (!upload) return std::unexpected(Error::io(writing(shown, upload.error().to_string())));
  vrell_io::object_writer::ObjectWriter writer(
      std::move(upload->id), std::make_unique<NamingSink>(shown, std::move(upload->sink)));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, write_manifest(writer, manifest, indices));
  VRELL_TRY(vrell_io::traits::write_magics(writer, position, kMajorVersion, kMinorVersion,
                                           vrell_io::traits::kMagic));
  // Success is reported only once the upload has finished, since an error in its last step shows
  // up here.
  if (auto done = writer.shutdown(); !done) return std::unexpected(Error::io_from(done.error()));
  return {};
}

Result<std::optional<std::uint64_t>> ManifestDescribing::store_schema(
    vrell_io::traits::Writer& writer, const vrell_core::datatypes::schema::Schema& schema) {
  // The schema travels inside a manifest made just for it, without an index section. No footer is
  // written here; the returned position is how the block is found again.
  Manifest block = Manifest::create(schema, nullptr);
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position,
                         do_write_manifest(writer, block, std::nullopt));
  return position;
}

}  // namespace vrell_table::io::manifest
