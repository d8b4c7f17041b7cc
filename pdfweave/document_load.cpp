#include <cerrno>
#include <cstdio>
#include <memory>

#include "pdfweave/document.hpp"
#include "pdfweave/reader.hpp"

namespace pdfweave {
namespace {

Result<Bytes> read_rest(std::FILE* file) {
  Bytes bytes;
  char chunk[1 << 16];
  while (true) {
    std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    bytes.append(chunk, n);
    if (n < sizeof chunk) {
      if (std::ferror(file)) {
        int code = errno != 0 ? errno : EIO;
        return std::unexpected(Error::io(error::IoError::from_errno(code)));
      }
      return bytes;
    }
  }
}

}  // namespace

Result<Document> Document::load(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (file == nullptr) {
    return std::unexpected(Error::io(error::IoError::from_errno(errno != 0 ? errno : EIO)));
  }
  return load_internal(file.get());
}

Result<Document> Document::load_internal(std::FILE* file) {
  auto bytes = read_rest(file);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return reader::Reader(*bytes).read();
}

Result<Document> Document::load_mem(BytesView bytes) { return reader::Reader(bytes).read(); }

Result<Document> Document::load_mem(std::span<const std::uint8_t> bytes) {
  return load_mem(BytesView(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pdfweave
