#pragma once
// Reader of GGUF files (format version 3): the header, the typed metadata key/values (arrays of
// scalars and strings included), the tensor infos and the aligned tensor data. The file is
// memory-mapped; tensor data is handed out as spans into the mapping.
//
// Every count, length and offset is checked against the bytes present before it is used, so a
// truncated or damaged file gives a kMalformed error naming what is wrong, never a crash.
//
// Thread-safety: a GgufFile is immutable after open(); any number of threads may read it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <variant>
#include <vector>

#include "platform/embedding/error.hpp"
#include "platform/embedding/mapped_file.hpp"

namespace platform::embedding {

/// Value types of metadata, numbered as in the file.
enum class GgufType : std::uint32_t {
  kUint8 = 0,
  kInt8 = 1,
  kUint16 = 2,
  kInt16 = 3,
  kUint32 = 4,
  kInt32 = 5,
  kFloat32 = 6,
  kBool = 7,
  kString = 8,
  kArray = 9,
  kUint64 = 10,
  kInt64 = 11,
  kFloat64 = 12,
};

/// "uint8", "string", "array", ...; "unknown" for values outside the enumeration.
std::string_view gguf_type_name(GgufType type);

/// Tensor element types, numbered as in the file. Only the types whose storage size this reader
/// knows are accepted; the encoder itself runs f32 and f16.
enum class TensorType : std::uint32_t {
  kF32 = 0,
  kF16 = 1,
  kQ4_0 = 2,
  kQ4_1 = 3,
  kQ5_0 = 6,
  kQ5_1 = 7,
  kQ8_0 = 8,
  kQ8_1 = 9,
  kQ2_K = 10,
  kQ3_K = 11,
  kQ4_K = 12,
  kQ5_K = 13,
  kQ6_K = 14,
  kQ8_K = 15,
  kBF16 = 30,
};

/// "f32", "f16", "q8_0", ...; "unknown" for types this reader does not know.
std::string_view tensor_type_name(TensorType type);

/// One scalar metadata value; the alternative follows GgufType (kArray excepted).
using GgufScalar = std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t,
                                std::uint32_t, std::int32_t, float, bool, std::string,
                                std::uint64_t, std::int64_t, double>;

/// A metadata value: a scalar, or an array of scalars of one element type.
struct GgufValue {
  GgufType type = GgufType::kUint8;
  GgufScalar scalar;                    ///< when type != kArray
  GgufType element_type = GgufType::kUint8;  ///< when type == kArray
  std::vector<GgufScalar> items;        ///< when type == kArray
};

/// The scalar as an unsigned integer, when it is an integer type holding a value >= 0.
std::optional<std::uint64_t> scalar_as_uint(const GgufScalar& scalar);
/// The scalar as a signed integer, when it is an integer type whose value fits in int64.
std::optional<std::int64_t> scalar_as_int(const GgufScalar& scalar);
/// The scalar as a double, when it is float32 or float64.
std::optional<double> scalar_as_float(const GgufScalar& scalar);

struct TensorInfo {
  std::string name;
  /// Extents, innermost (contiguous) first: a matrix of R rows of C values has dims {C, R}.
  std::vector<std::uint64_t> dims;
  TensorType type = TensorType::kF32;
  std::uint64_t offset = 0;  ///< from the start of the data section
  std::uint64_t size = 0;    ///< bytes
  std::uint64_t element_count() const;
};

class GgufFile {
 public:
  static constexpr std::uint32_t kVersion = 3;
  static constexpr std::uint64_t kDefaultAlignment = 32;

  /// Maps and parses the file at `path`.
  /// Errors: kIo (cannot open or map), kMalformed (bad magic, truncation, impossible counts, bad
  /// offsets, duplicates, unknown types), kUnsupported (another format version, nested arrays).
  [[nodiscard]] static Result<GgufFile> open(const std::filesystem::path& path);

  /// Parses bytes that the caller keeps alive (and unchanged) for the life of the result.
  [[nodiscard]] static Result<GgufFile> parse(std::span<const std::byte> bytes);

  GgufFile(GgufFile&&) noexcept = default;
  GgufFile& operator=(GgufFile&&) noexcept = default;
  GgufFile(const GgufFile&) = delete;
  GgufFile& operator=(const GgufFile&) = delete;

  std::uint32_t version() const { return version_; }
  std::uint64_t alignment() const { return alignment_; }
  std::uint64_t data_offset() const { return data_offset_; }

  /// Metadata keys in file order.
  const std::vector<std::string>& keys() const { return keys_; }
  /// The value of `key`, or null when absent.
  const GgufValue* find(std::string_view key) const;

  /// Typed look-ups; errors are kInvalidModel naming the key ("missing metadata key ...",
  /// "metadata key ... is a string, expected an unsigned integer").
  [[nodiscard]] Result<std::uint64_t> get_uint(std::string_view key) const;
  [[nodiscard]] Result<double> get_float(std::string_view key) const;
  [[nodiscard]] Result<std::string_view> get_string(std::string_view key) const;
  /// The items of an array whose elements have `element_type`.
  [[nodiscard]] Result<std::span<const GgufScalar>> get_array(std::string_view key,
                                                              GgufType element_type) const;

  /// Tensor infos in file order.
  const std::vector<TensorInfo>& tensors() const { return tensors_; }
  /// The tensor named `name`, or null.
  const TensorInfo* find_tensor(std::string_view name) const;
  /// The tensor's bytes (info.size of them); valid while this file lives.
  std::span<const std::byte> tensor_data(const TensorInfo& info) const;

 private:
  GgufFile() = default;
  class Parser;

  MappedFile mapping_;  // empty when the caller owns the bytes
  std::span<const std::byte> bytes_;
  std::uint32_t version_ = 0;
  std::uint64_t alignment_ = kDefaultAlignment;
  std::uint64_t data_offset_ = 0;
  std::vector<std::string> keys_;
  std::map<std::string, GgufValue, std::less<>> metadata_;
  std::vector<TensorInfo> tensors_;
  std::map<std::string, std::size_t, std::less<>> tensor_index_;
};

}  // namespace platform::embedding
