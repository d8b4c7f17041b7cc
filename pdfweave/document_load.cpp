/*
 * Obtains a PDF's bytes from a path, an open stdio stream or a caller's buffer and hands them to
 * Reader as one view; a failed file read returns its error before any parsing.
 */
#include <cstdio>

#include "pdfweave/document.hpp"
#include "pdfweave/file_bytes.hpp"
#include "pdfweave/reader.hpp"

namespace pdfweave {

Result<Document> Document::load(const std::filesystem::path& path) {
  auto bytes = file_bytes::FileBytes::read(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return reader::Reader(bytes->view()).read();
}

Result<Document> Document::load_internal(std::FILE* file) {
  off_t position = ::ftello(file);
  // The stream's logical position is used because stdio's read-ahead can move the descriptor's own
  // offset past it; a failed ftello counts as 0.
  auto bytes = file_bytes::FileBytes::read_descriptor(
      ::fileno(file), position > 0 ? static_cast<std::uint64_t>(position) : 0);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return reader::Reader(bytes->view()).read();
}

Result<Document> Document::load_mem(BytesView bytes) { return reader::Reader(bytes).read(); }

Result<Document> Document::load_mem(std::span<const std::uint8_t> bytes) {
  return load_mem(BytesView(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pdfweave
