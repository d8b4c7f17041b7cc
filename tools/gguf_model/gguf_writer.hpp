#pragma once
// A writer of GGUF files (version 3): metadata key/values, tensor infos and aligned tensor data,
// little-endian. Used to make model fixtures; it writes exactly what it is given, so tests can
// also make files that a reader must refuse.
//
// Thread-safety: none; one writer per thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gguf_model {

/// A metadata value as the writer stores it.
using MetaValue = std::variant<std::uint32_t, std::int32_t, std::uint64_t, float, bool, std::string,
                               std::vector<std::string>, std::vector<std::int32_t>,
                               std::vector<float>>;

struct MetaEntry {
  std::string key;
  MetaValue value;
};

/// Tensor element types written by this tool (numbered as in the file).
enum class TensorType : std::uint32_t { kF32 = 0, kF16 = 1 };

class GgufWriter {
 public:
  explicit GgufWriter(std::uint32_t alignment = 32) : alignment_(alignment) {}

  void add(MetaEntry entry) { metadata_.push_back(std::move(entry)); }
  /// Adds a tensor; `dims` innermost first, `data` its raw little-endian bytes.
  void add_tensor(std::string name, std::vector<std::uint64_t> dims, TensorType type,
                  std::span<const std::byte> data);

  /// The whole file.
  std::vector<std::byte> bytes() const;
  /// Writes the whole file to `path`; the error names the path and the cause.
  std::expected<void, std::string> write(const std::filesystem::path& path) const;

 private:
  struct PendingTensor {
    std::string name;
    std::vector<std::uint64_t> dims;
    TensorType type;
    std::vector<std::byte> data;
  };
  std::uint32_t alignment_;
  std::vector<MetaEntry> metadata_;
  std::vector<PendingTensor> tensors_;
};

/// Writes `bytes` to `path`, replacing it.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::byte> bytes);

}  // namespace gguf_model
