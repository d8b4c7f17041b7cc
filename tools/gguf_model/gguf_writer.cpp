/*
 * Turns recorded metadata and tensors into one GGUF byte buffer and writes such buffers to disk.
 * Adding only stores an entry; bytes() then lays out header, metadata, tensor infos, padding and
 * data in one go, leaving the writer unchanged so that it can be called again. Tensor offsets are
 * worked out from the sizes before any data is appended, so both loops must pad by the same rule.
 * Numbers are copied in the host's byte order, which is the format's order on little-endian
 * machines.
 */
#include "tools/gguf_model/gguf_writer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace gguf_model {

namespace {

enum ValueType : std::uint32_t {
  kUint32 = 4, kInt32 = 5, kFloat32 = 6, kBool = 7, kString = 8, kArray = 9, kUint64 = 10,
};

// Growing output buffer. Padding is reckoned from its first byte, so that byte must be the start
// of the file.
class ByteSink {
 public:
  // Copies the object's bytes as they are, so T sets the width in the file; callers name it where
  // the argument has another type, such as a size_t count.
  template <typename T>
  void put(T value) {
    const auto* p = reinterpret_cast<const std::byte*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
  }
  // A 64-bit length, then the bytes without a terminator: "bert" takes 12 bytes.
  void put_string(std::string_view text) {
    put<std::uint64_t>(text.size());
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    bytes_.insert(bytes_.end(), p, p + text.size());
  }
  // Adds nothing when already aligned; 70 bytes at alignment 32 grow to 96. The alignment must not
  // be zero.
  void pad_to(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(std::byte{0});
  }
  void append(std::span<const std::byte> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  std::size_t size() const { return bytes_.size(); }
  std::vector<std::byte> take() { return std::move(bytes_); }

 private:
  std::vector<std::byte> bytes_;
};

// Writes the type tag, then the payload. The last branch takes whatever the others did not match
// and writes it as floats, so a new MetaValue alternative needs its own branch before it.
void put_value(ByteSink& out, const MetaValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::uint32_t>) {
          out.put<std::uint32_t>(kUint32), out.put(v);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          out.put<std::uint32_t>(kInt32), out.put(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.put<std::uint32_t>(kUint64), out.put(v);
        } else if constexpr (std::is_same_v<T, float>) {
          out.put<std::uint32_t>(kFloat32), out.put(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.put<std::uint32_t>(kBool), out.put<std::uint8_t>(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.put<std::uint32_t>(kString), out.put_string(v);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // An array has one element tag and a count, then bare elements: two int32 values take 4
          // + 4 + 8 + 8 = 24 bytes.
          out.put<std::uint32_t>(kArray), out.put<std::uint32_t>(kString);
          out.put<std::uint64_t>(v.size());
          for (const std::string& s : v) out.put_string(s);
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          out.put<std::uint32_t>(kArray), out.put<std::uint32_t>(kInt32);
          out.put<std::uint64_t>(v.size());
          for (std::int32_t x : v) out.put(x);
        } else {
          out.put<std::uint32_t>(kArray), out.put<std::uint32_t>(kFloat32);
          out.put<std::uint64_t>(v.size());
          for (float x : v) out.put(x);
        }
      },
      value);
}

}  // namespace

// Copies the data, so the caller's buffer may go away afterwards. The size is not compared with
// `dims`.
void GgufWriter::add_tensor(std::string name, std::vector<std::uint64_t> dims, TensorType type,
                            std::span<const std::byte> data) {
  tensors_.push_back({std::move(name), std::move(dims), type, {data.begin(), data.end()}});
}

std::vector<std::byte> GgufWriter::bytes() const {
  ByteSink out;
  out.put<std::uint32_t>(0x46554747);  // "GGUF"
  out.put<std::uint32_t>(3);
  out.put<std::uint64_t>(tensors_.size());
  const bool explicit_alignment = alignment_ != 32;
  // 32 is the format's default and needs no key. Another alignment adds one entry, which this
  // count must include or a reader would stop one entry short.
  out.put<std::uint64_t>(metadata_.size() + (explicit_alignment ? 1 : 0));
  if (explicit_alignment) {
    out.put_string("general.alignment");
    put_value(out, MetaValue(alignment_));
  }
  for (const MetaEntry& entry : metadata_) {
    out.put_string(entry.key);
    put_value(out, entry.value);
  }
  // Offsets count from the start of the data section, not of the file. At alignment 32 a first
  // tensor of 100 bytes puts the second at 128.
  std::uint64_t offset = 0;
  for (const PendingTensor& t : tensors_) {
    out.put_string(t.name);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(t.dims.size()));
    for (std::uint64_t d : t.dims) out.put(d);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(t.type));
    out.put(offset);
    offset += (t.data.size() + alignment_ - 1) / alignment_ * alignment_;
  }
  // Aligning the start of the data section makes pad_to, which counts from the file start, agree
  // with the offsets written above.
  out.pad_to(alignment_);
  for (const PendingTensor& t : tensors_) {
    out.append(t.data);
    out.pad_to(alignment_);
  }
  return out.take();
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::byte> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a late failure such as a full disk is seen by the
  // check below.
  file.close();
  if (!file) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

std::expected<void, std::string> GgufWriter::write(const std::filesystem::path& path) const {
  return write_file(path, bytes());
}

}  // namespace gguf_model
