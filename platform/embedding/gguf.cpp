/*
 * Parses a GGUF container into metadata, a tensor table and the position of the tensor data,
 * without copying the tensor bytes. A single forward pass reads the header, key/value entries and
 * tensor infos, then checks that each tensor lies inside the data section; the first failure ends
 * it. The alignment has to be settled between entries and tensor infos, since tensor offsets are
 * checked against it. Tensors are then found by name and their bytes returned as views, so the
 * mapping or the caller's buffer must outlive those views.
 */
#include "platform/embedding/gguf.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/result/try.hpp"

// Numbers are copied from the file without swapping bytes, so a big-endian host would read them
// reversed.
static_assert(std::endian::native == std::endian::little, "GGUF files are read on little-endian hosts");

namespace platform::embedding {

namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF" read as a little-endian word
constexpr std::uint32_t kMaxDims = 4;

// A tensor's byte size is its element count / block * bytes: 64 elements of q4_0 are 2 blocks, or
// 36 bytes.
struct TypeLayout {
  TensorType type;
  std::string_view name;
  std::uint64_t block;  // elements per block
  std::uint64_t bytes;  // bytes per block
};

constexpr TypeLayout kTypeLayouts[] = {
    {TensorType::kF32, "f32", 1, 4},       {TensorType::kF16, "f16", 1, 2},
    {TensorType::kQ4_0, "q4_0", 32, 18},   {TensorType::kQ4_1, "q4_1", 32, 20},
    {TensorType::kQ5_0, "q5_0", 32, 22},   {TensorType::kQ5_1, "q5_1", 32, 24},
    {TensorType::kQ8_0, "q8_0", 32, 34},   {TensorType::kQ8_1, "q8_1", 32, 36},
    {TensorType::kQ2_K, "q2_k", 256, 84},  {TensorType::kQ3_K, "q3_k", 256, 110},
    {TensorType::kQ4_K, "q4_k", 256, 144}, {TensorType::kQ5_K, "q5_k", 256, 176},
    {TensorType::kQ6_K, "q6_k", 256, 210}, {TensorType::kQ8_K, "q8_k", 256, 292},
    {TensorType::kBF16, "bf16", 1, 2},
};

// Null means the raw type from the file is not in the table; read_tensor_info relies on that to
// refuse it.
const TypeLayout* find_layout(TensorType type) {
  for (const TypeLayout& layout : kTypeLayouts) {
    if (layout.type == type) return &layout;
  }
  return nullptr;
}

// Smallest encoded size of one value of each type: bounds counts before anything is reserved.
std::uint64_t min_encoded_size(GgufType type) {
  switch (type) {
    case GgufType::kUint8: case GgufType::kInt8: case GgufType::kBool: return 1;
    case GgufType::kUint16: case GgufType::kInt16: return 2;
    case GgufType::kUint32: case GgufType::kInt32: case GgufType::kFloat32: return 4;
    // For a string, 8 is the length prefix alone, the size of an empty string.
    case GgufType::kString: case GgufType::kUint64: case GgufType::kInt64:
    case GgufType::kFloat64: return 8;
    // Element type (4) plus count (8), with no items.
    case GgufType::kArray: return 12;
  }
  // Reached only for a value outside the enum. It must not be 0, because check_count divides by
  // the result.
  return 1;
}

// Holds as long as kFloat64 is the highest enumerator and no value below it is unused.
bool known_type(std::uint32_t raw) { return raw <= static_cast<std::uint32_t>(GgufType::kFloat64); }

}  // namespace

std::string_view gguf_type_name(GgufType type) {
  switch (type) {
    case GgufType::kUint8: return "uint8";
    case GgufType::kInt8: return "int8";
    case GgufType::kUint16: return "uint16";
    case GgufType::kInt16: return "int16";
    case GgufType::kUint32: return "uint32";
    case GgufType::kInt32: return "int32";
    case GgufType::kFloat32: return "float32";
    case GgufType::kBool: return "bool";
    case GgufType::kString: return "string";
    case GgufType::kArray: return "array";
    case GgufType::kUint64: return "uint64";
    case GgufType::kInt64: return "int64";
    case GgufType::kFloat64: return "float64";
  }
  return "unknown";
}

std::string_view tensor_type_name(TensorType type) {
  const TypeLayout* layout = find_layout(type);
  return layout == nullptr ? std::string_view("unknown") : layout->name;
}

std::uint64_t TensorInfo::element_count() const {
  // Starting at 1 makes the product right for any number of dimensions; one zero extent turns it
  // into 0.
  std::uint64_t count = 1;
  for (std::uint64_t d : dims) count *= d;  // checked against overflow when parsed
  return count;
}

// Reads the file front to back; every read checks the bytes that remain.
class GgufFile::Parser {
 public:
  Parser(GgufFile& file, std::span<const std::byte> bytes) : file_(file), bytes_(bytes) {}

  Result<void> run() {
    ZORV_TRY(read_header());
    for (std::uint64_t i = 0; i < kv_count_; ++i) {
      ZORV_TRY(read_key_value(i));
    }
    // general.alignment may be any of the entries, so it is looked up once they are all in the
    // map.
    ZORV_TRY(read_alignment());
    for (std::uint64_t i = 0; i < tensor_count_; ++i) {
      ZORV_TRY(read_tensor_info(i));
    }
    return place_data();
  }

 private:
  // Cannot wrap below zero: pos_ moves forward only after the bytes ahead have been checked, so it
  // stays at or below the size.
  std::uint64_t remaining() const { return bytes_.size() - pos_; }

  // Reports the current pos_, so it must be called before the cursor moves past the failed item.
  Error truncated(std::string_view what, std::uint64_t needed) const {
    return Error::malformed(fmt::format(
        "truncated GGUF file: {} at byte {} needs {} bytes, only {} remain (file size {})", what,
        pos_, needed, remaining(), bytes_.size()));
  }

  template <typename T>
  Result<T> read(std::string_view what) {
    // On failure the cursor stays put, so the error names the byte where the value should have
    // begun.
    if (remaining() < sizeof(T)) return std::unexpected(truncated(what, sizeof(T)));
    T value;
    // Fields follow strings of any length and may be unaligned, hence a copy instead of a cast
    // pointer.
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  Result<std::string> read_string(std::string_view what) {
    ZORV_ASSIGN_OR_RETURN(std::uint64_t length, read<std::uint64_t>(what));
    // The length is compared with what remains and not added to pos_, so a huge value cannot
    // overflow the test.
    if (length > remaining()) {
      // Steps back so that the message names the length field. For a length at byte 24 of a
      // 40-byte file, remaining() is then 16, and taking off the 8-byte field leaves the 8 bytes
      // the text could use.
      pos_ -= sizeof(std::uint64_t);
      return std::unexpected(Error::malformed(fmt::format(
          "GGUF file: {} at byte {} claims {} bytes, only {} remain", what, pos_, length,
          remaining() - sizeof(std::uint64_t))));
    }
    std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return text;
  }

  // A count of items of at least `min_size` bytes each must fit in the bytes that remain.
  Result<void> check_count(std::string_view what, std::uint64_t count, std::uint64_t min_size) {
    // Dividing avoids the overflow that count * min_size could hit: with 100 bytes left and a
    // minimum of 13, at most 7 items pass. min_size must not be 0.
    if (count > remaining() / min_size) {
      return std::unexpected(Error::malformed(fmt::format(
          "GGUF file: {} of {} cannot fit in the {} bytes that remain", what, count, remaining())));
    }
    return {};
  }

  Result<void> read_header() {
    ZORV_ASSIGN_OR_RETURN(std::uint32_t magic, read<std::uint32_t>("the magic number"));
    if (magic != kMagic) {
      // The swap prints the bytes in file order: a file starting with "ABCD" is read as 0x44434241
      // and shown as 0x41424344.
      return std::unexpected(
          Error::malformed(fmt::format("not a GGUF file: magic is 0x{:08x}, expected \"GGUF\"",
                                       std::byteswap(magic))));
    }
    ZORV_ASSIGN_OR_RETURN(file_.version_, read<std::uint32_t>("the format version"));
    if (file_.version_ != kVersion) {
      return std::unexpected(Error::unsupported(fmt::format(
          "unsupported GGUF version {} (this reader reads version {})", file_.version_, kVersion)));
    }
    ZORV_ASSIGN_OR_RETURN(tensor_count_, read<std::uint64_t>("the tensor count"));
    ZORV_ASSIGN_OR_RETURN(kv_count_, read<std::uint64_t>("the metadata count"));
    // Smallest key/value: empty key (8) + type (4) + one byte; smallest tensor info: empty name
    // (8) + dimension count (4) + one dimension (8) + type (4) + offset (8).
    ZORV_TRY(check_count("a metadata count", kv_count_, 13));
    // Each count is tested against the same remainder, before any entry is read. Two counts that
    // fit singly but not together are caught later by the individual reads.
    ZORV_TRY(check_count("a tensor count", tensor_count_, 32));
    return {};
  }

  Result<GgufScalar> read_scalar(GgufType type, std::string_view what) {
    switch (type) {
      case GgufType::kUint8: return read<std::uint8_t>(what);
      case GgufType::kInt8: return read<std::int8_t>(what);
      case GgufType::kUint16: return read<std::uint16_t>(what);
      case GgufType::kInt16: return read<std::int16_t>(what);
      case GgufType::kUint32: return read<std::uint32_t>(what);
      case GgufType::kInt32: return read<std::int32_t>(what);
      case GgufType::kFloat32: return read<float>(what);
      case GgufType::kBool: {
        ZORV_ASSIGN_OR_RETURN(std::uint8_t b, read<std::uint8_t>(what));
        // Any non-zero byte counts as true.
        return GgufScalar(b != 0);
      }
      case GgufType::kString: return read_string(what);
      case GgufType::kUint64: return read<std::uint64_t>(what);
      case GgufType::kInt64: return read<std::int64_t>(what);
      case GgufType::kFloat64: return read<double>(what);
      // Arrays leave the switch and end in the error below; read_key_value handles them before it
      // gets here.
      case GgufType::kArray: break;
    }
    return std::unexpected(Error::malformed(fmt::format("GGUF file: {} has no scalar type", what)));
  }

  Result<GgufType> read_type(const std::string& key, std::string_view role) {
    ZORV_ASSIGN_OR_RETURN(std::uint32_t raw, read<std::uint32_t>("a value type"));
    if (!known_type(raw)) {
      return std::unexpected(Error::malformed(
          fmt::format("GGUF file: metadata key '{}' has unknown {} type {}", key, role, raw)));
    }
    return static_cast<GgufType>(raw);
  }

  Result<void> read_key_value(std::uint64_t index) {
    ZORV_ASSIGN_OR_RETURN(std::string key,
                          read_string(fmt::format("the key of metadata entry {}", index)));
    // Refusing a repeated key means a lookup has one possible answer, whatever the order of the
    // entries.
    if (file_.metadata_.contains(key)) {
      return std::unexpected(
          Error::malformed(fmt::format("GGUF file: duplicate metadata key '{}'", key)));
    }
    GgufValue value;
    ZORV_ASSIGN_OR_RETURN(value.type, read_type(key, "value"));
    const std::string what = fmt::format("the value of metadata key '{}'", key);
    if (value.type == GgufType::kArray) {
      ZORV_ASSIGN_OR_RETURN(value.element_type, read_type(key, "array element"));
      // Nested arrays stop here, so read_scalar is enough for the items.
      if (value.element_type == GgufType::kArray) {
        return std::unexpected(Error::unsupported(fmt::format(
            "GGUF file: metadata key '{}' is an array of arrays, which this reader does not read",
            key)));
      }
      ZORV_ASSIGN_OR_RETURN(std::uint64_t count, read<std::uint64_t>(what));
      ZORV_TRY(check_count(fmt::format("metadata key '{}': an array", key), count,
                           min_encoded_size(value.element_type)));
      // The check above bounds this allocation: a count too large for the remaining bytes has
      // already been refused.
      value.items.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        ZORV_ASSIGN_OR_RETURN(GgufScalar item, read_scalar(value.element_type, what));
        value.items.push_back(std::move(item));
      }
    } else {
      ZORV_ASSIGN_OR_RETURN(value.scalar, read_scalar(value.type, what));
    }
    // keys_ keeps the file's order. The key is copied here first because the next line moves it
    // away.
    file_.keys_.push_back(key);
    file_.metadata_.emplace(std::move(key), std::move(value));
    return {};
  }

  Result<void> read_alignment() {
    const GgufValue* value = file_.find("general.alignment");
    // Without the key, alignment_ keeps the value GgufFile started with.
    if (value == nullptr) return {};
    const std::uint32_t* alignment = std::get_if<std::uint32_t>(&value->scalar);
    // The type test also refuses an array, whose scalar was left unset. A power of two is
    // required, and zero is ruled out because alignment_ is later used as a divisor.
    if (value->type != GgufType::kUint32 || alignment == nullptr || *alignment == 0 ||
        !std::has_single_bit(*alignment)) {
      return std::unexpected(Error::malformed(
          "GGUF file: general.alignment must be a uint32 power of two"));
    }
    file_.alignment_ = *alignment;
    return {};
  }

  Result<void> read_tensor_info(std::uint64_t index) {
    TensorInfo info;
    ZORV_ASSIGN_OR_RETURN(info.name, read_string(fmt::format("the name of tensor {}", index)));
    if (file_.tensor_index_.contains(info.name)) {
      return std::unexpected(
          Error::malformed(fmt::format("GGUF file: duplicate tensor name '{}'", info.name)));
    }
    const std::string what = fmt::format("the info of tensor '{}'", info.name);
    ZORV_ASSIGN_OR_RETURN(std::uint32_t n_dims, read<std::uint32_t>(what));
    if (n_dims == 0 || n_dims > kMaxDims) {
      return std::unexpected(Error::malformed(fmt::format(
          "GGUF file: tensor '{}' has {} dimensions (1 to {} allowed)", info.name, n_dims, kMaxDims)));
    }
    std::uint64_t elements = 1;
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      ZORV_ASSIGN_OR_RETURN(std::uint64_t extent, read<std::uint64_t>(what));
      // Testing before multiplying keeps the running product within the signed 64-bit maximum. A
      // zero extent skips the division and makes the tensor empty.
      if (extent != 0 && elements > std::numeric_limits<std::int64_t>::max() / extent) {
        return std::unexpected(Error::malformed(
            fmt::format("GGUF file: tensor '{}' has too many elements", info.name)));
      }
      elements *= extent;
      info.dims.push_back(extent);
    }
    ZORV_ASSIGN_OR_RETURN(std::uint32_t raw_type, read<std::uint32_t>(what));
    // The cast accepts any number; the table lookup below decides whether it is a known type.
    info.type = static_cast<TensorType>(raw_type);
    const TypeLayout* layout = find_layout(info.type);
    if (layout == nullptr) {
      return std::unexpected(Error::malformed(
          fmt::format("GGUF file: tensor '{}' has unknown type {}", info.name, raw_type)));
    }
    // Blocks run along the first dimension, so a row must fill whole blocks: 48 elements of q4_0
    // are refused, 64 pass. dims[0] exists because n_dims of 0 was refused above.
    if (info.dims[0] % layout->block != 0) {
      return std::unexpected(Error::malformed(fmt::format(
          "GGUF file: tensor '{}' of type {} has a row of {} elements, not a multiple of {}",
          info.name, layout->name, info.dims[0], layout->block)));
    }
    // Four bytes per element could still overflow 64 bits for a hostile element count.
    const std::uint64_t blocks = elements / layout->block;
    if (blocks > std::numeric_limits<std::uint64_t>::max() / layout->bytes) {
      return std::unexpected(Error::malformed(
          fmt::format("GGUF file: tensor '{}' is too large", info.name)));
    }
    // A q8_0 tensor of 64 by 2 has 128 elements, so 4 blocks and 136 bytes.
    info.size = blocks * layout->bytes;
    ZORV_ASSIGN_OR_RETURN(info.offset, read<std::uint64_t>(what));
    // The offset counts from the start of the data section, not of the file; its range is checked
    // in place_data, once that start is known.
    if (info.offset % file_.alignment_ != 0) {
      return std::unexpected(Error::malformed(fmt::format(
          "GGUF file: tensor '{}' has offset {}, not a multiple of the alignment {}", info.name,
          info.offset, file_.alignment_)));
    }
    // The current size is the slot the next line fills, so the order matters, and the name must be
    // copied before info is moved. An index, unlike a pointer, stays valid when the vector grows.
    file_.tensor_index_.emplace(info.name, file_.tensors_.size());
    file_.tensors_.push_back(std::move(info));
    return {};
  }

  Result<void> place_data() {
    const std::uint64_t alignment = file_.alignment_;
    // Rounds up to the next multiple: position 100 with alignment 32 gives 131 / 32 * 32 = 128.
    const std::uint64_t start = (pos_ + alignment - 1) / alignment * alignment;
    if (file_.tensors_.empty()) {
      // A file without tensors may end right after its metadata, unpadded, so the start is capped
      // at the file size instead of being an error.
      file_.data_offset_ = std::min<std::uint64_t>(start, bytes_.size());
      return {};
    }
    if (start > bytes_.size()) {
      return std::unexpected(Error::malformed(fmt::format(
          "truncated GGUF file: the tensor data should start at byte {}, the file has {} bytes",
          start, bytes_.size())));
    }
    file_.data_offset_ = start;
    const std::uint64_t available = bytes_.size() - start;
    for (const TensorInfo& info : file_.tensors_) {
      // The first test guarantees that the subtraction in the second cannot wrap; offset + size is
      // not formed, as it could overflow.
      if (info.offset > available || info.size > available - info.offset) {
        return std::unexpected(Error::malformed(fmt::format(
            "GGUF file: tensor '{}' ({} bytes at offset {}) lies outside the data section, "
            "which has {} bytes", info.name, info.size, info.offset, available)));
      }
    }
    return {};
  }

  GgufFile& file_;
  std::span<const std::byte> bytes_;
  std::uint64_t pos_ = 0;
  std::uint64_t tensor_count_ = 0;
  std::uint64_t kv_count_ = 0;
};

Result<GgufFile> GgufFile::open(const std::filesystem::path& path) {
  ZORV_ASSIGN_OR_RETURN(MappedFile mapping, MappedFile::open(path));
  GgufFile file;
  // The span is taken before the mapping is moved into the file, so it relies on the mapped
  // address surviving that move.
  file.bytes_ = mapping.bytes();
  file.mapping_ = std::move(mapping);
  Parser parser(file, file.bytes_);
  if (auto parsed = parser.run(); !parsed) {
    // Keeps the parser's error code, so callers can still branch on it, and puts the path in front
    // of the message.
    return std::unexpected(
        Error(parsed.error().code(), fmt::format("{}: {}", path.string(), parsed.error().message())));
  }
  return file;
}

Result<GgufFile> GgufFile::parse(std::span<const std::byte> bytes) {
  GgufFile file;
  // Nothing is copied or owned here: the caller must keep the bytes alive as long as the result is
  // used.
  file.bytes_ = bytes;
  Parser parser(file, bytes);
  ZORV_TRY(parser.run());
  return file;
}

const TensorInfo* GgufFile::find_tensor(std::string_view name) const {
  auto it = tensor_index_.find(name);
  // Points into tensors_, so it is valid only while this file's table is.
  return it == tensor_index_.end() ? nullptr : &tensors_[it->second];
}

std::span<const std::byte> GgufFile::tensor_data(const TensorInfo& info) const {
  // subspan does no checking of its own. info must come from this file, whose tensors place_data
  // has shown to fit.
  return bytes_.subspan(data_offset_ + info.offset, info.size);
}

}  // namespace platform::embedding
