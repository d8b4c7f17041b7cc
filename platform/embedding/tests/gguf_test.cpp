/*
 * Checks the GGUF reader from two sides. Generated BERT files are opened or parsed and compared
 * with the generator's own metadata and tensor bytes. Hand-built, truncated and damaged files must
 * end in a clear error or in a parse whose tensors stay inside the input. The Bytes builder writes
 * fields without checking them, which lets the malformed cases state false lengths, counts, types
 * and offsets, each paired with the expected error code and part of the message.
 */
#include "platform/embedding/gguf.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tools/gguf_model/bert_model.hpp"

namespace platform::embedding {
namespace {

using ::testing::HasSubstr;

gguf_model::BertConfig tiny_config() {
  gguf_model::BertConfig config;
  config.width = 8;
  config.layers = 1;
  config.heads = 2;
  config.feed_forward = 16;
  config.context = 8;
  // Seven tokens, including a word start and a ## continuation, so the test can see how the
  // generator rewrites both forms.
  config.vocabulary = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "a", "##b"};
  return config;
}

TEST(GgufFile, ReadsWhatTheGeneratorWrote) {
  testing::TempDir dir;
  auto config = tiny_config();
  config.f16 = true;
  const auto model = gguf_model::generate_bert(config);
  ASSERT_TRUE(model.write(dir / "m.gguf"));
  ASSERT_OK_AND_ASSIGN(GgufFile file, GgufFile::open(dir / "m.gguf"));

  EXPECT_EQ(file.version(), 3u);
  EXPECT_EQ(file.alignment(), 32u);
  ASSERT_EQ(file.keys().size(), model.metadata.size());
  EXPECT_EQ(file.keys().front(), "general.architecture");
  EXPECT_EQ(file.get_string("general.architecture").value(), "bert");
  EXPECT_EQ(file.get_uint("bert.embedding_length").value(), 8u);
  EXPECT_FLOAT_EQ(file.get_float("bert.attention.layer_norm_epsilon").value(), 1e-12f);
  ASSERT_OK_AND_ASSIGN(auto tokens, file.get_array("tokenizer.ggml.tokens", GgufType::kString));
  ASSERT_EQ(tokens.size(), 7u);
  // The word start gains the U+2581 marker, and the continuation below loses its ##. The literal
  // is split because "a" is a hex digit and would otherwise be read as part of the \x81 escape.
  EXPECT_EQ(std::get<std::string>(tokens[5]), "\xe2\x96\x81" "a");
  EXPECT_EQ(std::get<std::string>(tokens[6]), "b");

  ASSERT_EQ(file.tensors().size(), model.tensors.size());
  for (const auto& expected : model.tensors) {
    const TensorInfo* info = file.find_tensor(expected.name);
    ASSERT_NE(info, nullptr) << expected.name;
    EXPECT_EQ(info->dims, expected.dims) << expected.name;
    EXPECT_EQ(info->offset % 32, 0u);
    const auto data = file.tensor_data(*info);
    // The flag is read per tensor and selects which stored form to compare: 2 bytes per value for
    // halves, 4 for floats. The size is asserted first, so memcmp does not read past either
    // buffer.
    if (expected.f16) {
      EXPECT_EQ(info->type, TensorType::kF16);
      ASSERT_EQ(data.size(), 2 * expected.half.size());
      EXPECT_EQ(std::memcmp(data.data(), expected.half.data(), data.size()), 0) << expected.name;
    } else {
      EXPECT_EQ(info->type, TensorType::kF32);
      ASSERT_EQ(data.size(), 4 * expected.values.size());
      EXPECT_EQ(std::memcmp(data.data(), expected.values.data(), data.size()), 0) << expected.name;
    }
  }
}

TEST(GgufFile, HonoursAnExplicitAlignment) {
  const auto model = gguf_model::generate_bert(tiny_config());
  const auto bytes = model.gguf_bytes(/*alignment=*/256);
  ASSERT_OK_AND_ASSIGN(GgufFile file, GgufFile::parse(bytes));
  EXPECT_EQ(file.alignment(), 256u);
  // Tensor offsets count from the start of the data section, so both the section and the offset
  // must be multiples of 256 for the tensor itself to be aligned in the file.
  EXPECT_EQ(file.data_offset() % 256, 0u);
  const TensorInfo* info = file.find_tensor("blk.0.ffn_up.bias");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->offset % 256, 0u);
  const auto& values = model.tensor("blk.0.ffn_up.bias").values;
  EXPECT_EQ(std::memcmp(file.tensor_data(*info).data(), values.data(), 4 * values.size()), 0);
}

TEST(GgufFile, TypedLookUpsNameTheKey) {
  const auto bytes = gguf_model::generate_bert(tiny_config()).gguf_bytes();
  ASSERT_OK_AND_ASSIGN(GgufFile file, GgufFile::parse(bytes));
  EXPECT_ERROR_CONTAINS(file.get_uint("bert.no_such_key"), "missing metadata key 'bert.no_such_key'");
  EXPECT_ERROR_CONTAINS(file.get_uint("general.name"),
                        "metadata key 'general.name' has type string, expected an unsigned integer");
  // The key exists and is an array, but of strings, so the element type alone causes the error.
  EXPECT_ERROR_CONTAINS(file.get_array("tokenizer.ggml.tokens", GgufType::kInt32),
                        "expected an array of int32");
  // The untyped look-ups report absence with a null pointer instead of an error, so callers must
  // test the result.
  EXPECT_EQ(file.find("bert.no_such_key"), nullptr);
  EXPECT_EQ(file.find_tensor("no_such_tensor"), nullptr);
}

TEST(GgufFile, MissingFileIsAnIoError) {
  testing::TempDir dir;
  EXPECT_ERROR_CODE(GgufFile::open(dir / "absent.gguf"), ErrorCode::kIo);
  EXPECT_ERROR_CONTAINS(GgufFile::open(dir / "absent.gguf"), "absent.gguf");
}

// Raw bytes for files the writer would never make.
class Bytes {
 public:
  // Copies the value as it lies in memory, so the byte order is that of the host.
  Bytes& u32(std::uint32_t v) { return put(&v, 4); }
  Bytes& u64(std::uint64_t v) { return put(&v, 8); }
  // A 64-bit length followed by the characters with no terminator, so "k" takes 9 bytes.
  Bytes& str(std::string_view s) {
    u64(s.size());
    return put(s.data(), s.size());
  }
  // Writes 24 bytes: magic, version and the two counts. The counts are whatever the caller claims
  // and need not match what follows.
  Bytes& header(std::uint64_t tensors, std::uint64_t kvs, std::uint32_t version = 3) {
    return put("GGUF", 4).u32(version).u64(tensors).u64(kvs);
  }
  // Writes the key, the type tag 4 for a 32-bit unsigned integer, then the value. Other types are
  // spelled out with str() and u32() in the cases.
  Bytes& kv_u32(std::string_view key, std::uint32_t v) { return str(key).u32(4).u32(v); }
  // Writes name, dimension count, dimensions, type and offset in file order. The count comes from
  // dims, so an empty list or five entries produce the bad counts the cases need.
  Bytes& tensor(std::string_view name, std::vector<std::uint64_t> dims, std::uint32_t type,
                std::uint64_t offset) {
    str(name).u32(static_cast<std::uint32_t>(dims.size()));
    for (auto d : dims) u64(d);
    return u32(type).u64(offset);
  }
  // Pads to a multiple counted from the start of the file and adds nothing if already there. A
  // header and one tensor "t" with one dimension take 24 + 33 = 57 bytes, so pad(32) adds 7.
  Bytes& pad(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(std::byte{0});
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    // Growing a vector of bytes with resize fills the new ones with zero.
    bytes_.resize(bytes_.size() + n);
    return *this;
  }
  Bytes& put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

struct MalformedCase {
  const char* name;
  Bytes bytes;
  ErrorCode code;
  // Only a part of the message, matched as a substring, so the surrounding wording may change.
  const char* message;
};

std::vector<MalformedCase> malformed_cases() {
  // Is 1152921504606846976, far beyond any real input. A reader that allocated or looped on such a
  // claim before comparing it with the bytes left would run out of memory or time.
  constexpr std::uint64_t kHuge = 1ull << 60;
  // Several cases sit on the edge of 64-bit arithmetic. 2^32 * 2^32 elements wrap to 0, and 2^62
  // floats of 4 bytes wrap to a size of 0, so unchecked products would look harmless. The huge
  // offset is 2^64 - 32, a multiple of 32, so it passes the alignment rule and must be caught by
  // the bounds check. The missing data section has 58 bytes where data should start at 64.
  return {
      {"Empty", Bytes(), ErrorCode::kMalformed, "truncated GGUF file: the magic number"},
      {"WrongMagic", Bytes().put("GGUE", 4).u32(3).u64(0).u64(0), ErrorCode::kMalformed,
       "not a GGUF file"},
      {"OtherVersion", Bytes().header(0, 0, 2), ErrorCode::kUnsupported, "unsupported GGUF version 2"},
      {"HeaderCutShort", Bytes().put("GGUF", 4).u32(3).u32(0), ErrorCode::kMalformed,
       "the tensor count"},
      {"HugeTensorCount", Bytes().header(kHuge, 0), ErrorCode::kMalformed, "tensor count of"},
      {"HugeMetadataCount", Bytes().header(0, kHuge), ErrorCode::kMalformed, "metadata count of"},
      {"HugeKeyLength", Bytes().header(0, 1).u64(kHuge).zeros(16), ErrorCode::kMalformed,
       "claims 1152921504606846976 bytes"},
      {"HugeStringValue", Bytes().header(0, 1).str("k").u32(8).u64(kHuge).zeros(8),
       ErrorCode::kMalformed, "the value of metadata key 'k'"},
      {"HugeArrayCount", Bytes().header(0, 1).str("k").u32(9).u32(4).u64(kHuge).zeros(16),
       ErrorCode::kMalformed, "metadata key 'k': an array of"},
      {"UnknownValueType", Bytes().header(0, 1).str("k").u32(13).u32(0), ErrorCode::kMalformed,
       "metadata key 'k' has unknown value type 13"},
      {"UnknownElementType", Bytes().header(0, 1).str("k").u32(9).u32(77).u64(0),
       ErrorCode::kMalformed, "unknown array element type 77"},
      {"NestedArray", Bytes().header(0, 1).str("k").u32(9).u32(9).u64(0), ErrorCode::kUnsupported,
       "array of arrays"},
      {"DuplicateKey", Bytes().header(0, 2).kv_u32("k", 1).kv_u32("k", 2), ErrorCode::kMalformed,
       "duplicate metadata key 'k'"},
      {"AlignmentNotPowerOfTwo", Bytes().header(0, 1).kv_u32("general.alignment", 24),
       ErrorCode::kMalformed, "power of two"},
      {"AlignmentWrongType", Bytes().header(0, 1).str("general.alignment").u32(5).u32(32),
       ErrorCode::kMalformed, "power of two"},
      {"TooManyDimensions",
       Bytes().header(1, 0).tensor("t", {1, 1, 1, 1, 1}, 0, 0).pad(32).zeros(32),
       ErrorCode::kMalformed, "tensor 't' has 5 dimensions"},
      {"NoDimensions", Bytes().header(1, 0).tensor("t", {}, 0, 0).pad(32).zeros(64),
       ErrorCode::kMalformed, "tensor 't' has 0 dimensions"},
      {"UnknownTensorType", Bytes().header(1, 0).tensor("t", {4}, 99, 0).pad(32).zeros(32),
       ErrorCode::kMalformed, "tensor 't' has unknown type 99"},
      {"ElementCountOverflows",
       Bytes().header(1, 0).tensor("t", {1ull << 32, 1ull << 32}, 0, 0).pad(32).zeros(32),
       ErrorCode::kMalformed, "too many elements"},
      {"SizeOverflows", Bytes().header(1, 0).tensor("t", {1ull << 62}, 0, 0).pad(32).zeros(32),
       ErrorCode::kMalformed, "tensor 't'"},
      {"RowNotWholeBlocks", Bytes().header(1, 0).tensor("t", {20}, 8, 0).pad(32).zeros(64),
       ErrorCode::kMalformed, "not a multiple of 32"},
      {"UnalignedOffset", Bytes().header(1, 0).tensor("t", {4}, 0, 4).pad(32).zeros(64),
       ErrorCode::kMalformed, "offset 4, not a multiple of the alignment 32"},
      {"OffsetPastTheEnd", Bytes().header(1, 0).tensor("t", {4}, 0, 64).pad(32).zeros(32),
       ErrorCode::kMalformed, "tensor 't' (16 bytes at offset 64) lies outside the data section, which has 32 bytes"},
      {"DataRunsPastTheEnd", Bytes().header(1, 0).tensor("t", {16}, 0, 0).pad(32).zeros(32),
       ErrorCode::kMalformed, "tensor 't' (64 bytes at offset 0) lies outside"},
      {"HugeOffset", Bytes().header(1, 0).tensor("t", {4}, 0, ~0ull - 31).pad(32).zeros(32),
       ErrorCode::kMalformed, "tensor 't' (16 bytes at offset 18446744073709551584) lies outside"},
      {"DuplicateTensor",
       Bytes().header(2, 0).tensor("t", {8}, 0, 0).tensor("t", {8}, 0, 32).pad(32).zeros(64),
       ErrorCode::kMalformed, "duplicate tensor name 't'"},
      {"DataSectionMissing", Bytes().header(1, 0).tensor("t", {8}, 0, 0).zeros(1),
       ErrorCode::kMalformed, "the tensor data should start at byte"},
  };
}

class GgufMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(GgufMalformedTest, IsRefusedWithAClearError) {
  const MalformedCase& c = GetParam();
  // The bytes belong to the test parameter, which outlives the parsed result.
  auto parsed = GgufFile::parse(c.bytes.bytes());
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().code(), c.code) << parsed.error().message();
  EXPECT_THAT(parsed.error().message(), HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(Cases, GgufMalformedTest, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GgufFile, OpenNamesTheFileInItsErrors) {
  testing::TempDir dir;
  // The same bytes as the WrongMagic case, but read from disk: open must put the file name before
  // the message that parse gives.
  const Bytes bytes = Bytes().put("GGUE", 4).u32(3).u64(0).u64(0);
  ASSERT_TRUE(gguf_model::write_file(dir / "bad.gguf", bytes.bytes()));
  auto opened = GgufFile::open(dir / "bad.gguf");
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().message(), HasSubstr("bad.gguf: not a GGUF file"));
}

TEST(GgufFile, EveryTruncationIsRefused) {
  const auto bytes = gguf_model::generate_bert(tiny_config()).gguf_bytes();
  ASSERT_OK_AND_ASSIGN(GgufFile whole, GgufFile::parse(bytes));
  const TensorInfo& last = whole.tensors().back();
  const std::size_t needed = whole.data_offset() + last.offset + last.size;
  // The last tensor ends exactly at the end of the file. With padding after it, some shorter files
  // would still be complete and the loop below would be wrong to expect a refusal.
  ASSERT_EQ(needed, bytes.size());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    // Covers lengths from 0 up to one byte short, so the cut falls inside the header, the
    // metadata, the tensor infos and the data in turn.
    auto parsed = GgufFile::parse(std::span(bytes).first(length));
    ASSERT_FALSE(parsed.has_value()) << "accepted a file cut at " << length;
    ASSERT_EQ(parsed.error().code(), ErrorCode::kMalformed) << parsed.error().message();
  }
}

TEST(GgufFile, DamagedBytesGiveErrorsOrValuesNeverACrash) {
  const auto original = gguf_model::generate_bert(tiny_config()).gguf_bytes();
  ASSERT_OK_AND_ASSIGN(GgufFile whole, GgufFile::parse(original));
  // Every byte of the header, metadata and tensor infos, set to values that make lengths,
  // counts, types and offsets extreme.
  for (std::size_t i = 0; i < whole.data_offset(); ++i) {
    for (std::uint8_t value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      // A fresh copy per value keeps the damage to one byte at a time.
      auto bytes = original;
      bytes[i] = std::byte{value};
      auto parsed = GgufFile::parse(bytes);
      // Both outcomes are allowed, as some changes only alter a value or a name, or write the byte
      // already there. An error must carry a message.
      if (!parsed) {
        ASSERT_FALSE(parsed.error().message().empty());
        continue;
      }
      for (const TensorInfo& info : parsed->tensors()) {
        // A file that is accepted must still keep its tensors within the input, or reading their
        // data would run off the end.
        ASSERT_LE(parsed->data_offset() + info.offset + info.size, bytes.size()) << info.name;
      }
    }
  }
}

}  // namespace
}  // namespace platform::embedding
