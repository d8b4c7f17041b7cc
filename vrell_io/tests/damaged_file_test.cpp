// A small engine file (pages, a main message of the wire codec, the footer), cut short at every
// length and with every byte flipped in turn: each read answers a value or an IO error, never a
// crash, another kind of error or a read outside the file.
#include <gtest/gtest.h>

#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/tests/page_fixtures.hpp"
#include "vrell_io/tests/wire_fixtures.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_io {
namespace {

using testing::Backend;

/// Page positions are kept in the main message, as "<plain>:<binary>".
std::string build_file() {
  std::vector<std::uint8_t> out;
  auto writer = testing::vector_writer(&out);
  const auto plain = *encodings::plain::PlainEncoder::write(*writer, {testing::i64({1, 2, 3, 4})});
  const auto binary = *encodings::binary::BinaryEncoder(*writer).encode(
      {testing::strs({"alpha", std::nullopt, "gamma"})});
  const testing::BytesValue main{std::to_string(plain) + ":" + std::to_string(binary)};
  const auto position = *traits::write_protobuf(*writer, main);
  EXPECT_OK(traits::write_magics(*writer, position, 0, 2, traits::kMagic));
  return std::string(out.begin(), out.end());
}

using vrell_core::error::ErrorKind;

/// A failed framing read must be an IO error; returns whether the read succeeded.
template <typename R>
bool ok_or_io(const R& result) {
  if (!result) {
    EXPECT_EQ(result.error().kind(), ErrorKind::IO) << result.error().to_string();
  }
  return result.has_value();
}

/// A failed page read is IO (the page does not fit the file) or Arrow (its bytes do not make a
/// valid array, such as strings that are not UTF-8).
template <typename R>
void ok_io_or_arrow(const R& result) {
  if (result) return;
  const auto kind = result.error().kind();
  EXPECT_TRUE(kind == ErrorKind::IO || kind == ErrorKind::Arrow) << result.error().to_string();
}

/// Reads the file as the data-file reader does.
void read_everything(const traits::Reader& reader) {
  auto block = utils::read_last_block(reader);
  if (!ok_or_io(block)) return;
  const std::span<const std::uint8_t> tail((*block)->data(),
                                           static_cast<std::size_t>((*block)->size()));
  (void)ok_or_io(utils::read_version(tail));
  auto offset = utils::read_metadata_offset(tail);
  if (!ok_or_io(offset)) return;
  auto main = utils::read_message<testing::BytesValue>(reader, *offset);
  if (!ok_or_io(main)) return;
  const std::string& text = main->value;
  const auto colon = text.find(':');
  std::uint64_t plain = 0;
  std::uint64_t binary = 0;
  try {
    plain = std::stoull(text.substr(0, colon));
    binary = colon == std::string::npos ? 0 : std::stoull(text.substr(colon + 1));
  } catch (...) {
    return;  // a flipped digit: the positions are garbage, not the framing
  }
  for (const auto& params : {ReadBatchParams::full(), ReadBatchParams::of_positions({0, 2})}) {
    ok_io_or_arrow(utils::read_fixed_stride_array(reader, arrow::int64(), plain, 4, params));
    ok_io_or_arrow(utils::read_binary_array(reader, arrow::utf8(), true, binary, 3, params));
  }
}

class DamagedFileTest : public ::testing::TestWithParam<Backend> {};

TEST_P(DamagedFileTest, IntactFileReadsBack) {
  testing::StoreFixture fx(GetParam());
  const std::string file = build_file();
  fx.write("f", file);
  auto reader = std::move(*fx.store.open(fx.at("f")));
  ASSERT_OK_AND_ASSIGN(auto block, utils::read_last_block(*reader));
  ASSERT_OK_AND_ASSIGN(auto offset, utils::read_metadata_offset(
                                        {block->data(), static_cast<std::size_t>(block->size())}));
  ASSERT_OK_AND_ASSIGN(auto main, utils::read_message<testing::BytesValue>(*reader, offset));
  EXPECT_EQ(main.value, "0:42");
  ASSERT_OK_AND_ASSIGN(auto strings, utils::read_binary_array(*reader, arrow::utf8(), true, 42, 3,
                                                              ReadBatchParams::full()));
  EXPECT_TRUE(strings->Equals(testing::strs({"alpha", std::nullopt, "gamma"})));
}

TEST_P(DamagedFileTest, EveryTruncationAndByteFlipIsSurvived) {
  testing::StoreFixture fx(GetParam());
  const std::string file = build_file();
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    fx.write("cut", file.substr(0, cut));
    read_everything(**fx.store.open(fx.at("cut")));
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const unsigned char mask : {0x01, 0x80, 0xff}) {
      std::string flipped = file;
      flipped[at] = static_cast<char>(flipped[at] ^ mask);
      fx.write("flip", flipped);
      read_everything(**fx.store.open(fx.at("flip")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DamagedFileTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell_io
