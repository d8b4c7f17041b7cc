// The dictionary encoding: key pages and dictionary arrays over a shared value array.
#include "vrell_io/encodings/dictionary.hpp"

#include <gtest/gtest.h>

#include "vrell_io/tests/page_fixtures.hpp"

namespace vrell_io::encodings::dictionary {
namespace {

using testing::Backend;
using testing::PageFile;
using vrell_core::error::ErrorKind;

// Dereferencing the Arrow result aborts on failure, and FromArrays checks the keys against the
// values, so callers must pass keys that are in range here. A test that wants a bad key has to
// bring it in at decoding.
std::shared_ptr<arrow::Array> dict(const std::shared_ptr<arrow::Array>& keys,
                                   const std::shared_ptr<arrow::Array>& values) {
  return *arrow::DictionaryArray::FromArrays(arrow::dictionary(keys->type(), values->type()), keys,
                                             values);
}

// Each test runs once per back end, and gtest builds a new fixture for every run, so no bytes
// carry over between tests.
class DictionaryTest : public ::testing::TestWithParam<Backend> {
 protected:
  std::shared_ptr<arrow::Array> values_ = testing::strs({"x", "y", "z"});
  PageFile file_{GetParam()};
};

TEST_P(DictionaryTest, KeysArePlainAndValuesShared) {
  DictionaryEncoder encoder(file_.writer(), arrow::int32());
  ASSERT_OK_AND_ASSIGN(auto pos, encoder.encode({dict(testing::i32({0, 1, 0, 2, 1}), values_)}));
  // The page starts at byte 3 of the fixture's file, which is why the byte checks here skip three
  // bytes and other tests pass 3 as the position.
  EXPECT_EQ(pos, 3u);
  auto& reader = file_.finish();
  // Five int32 keys make 20 little-endian bytes with no header or values among them. The explicit
  // length is needed because the literal contains zero bytes.
  EXPECT_EQ(file_.bytes().substr(3), std::string("\0\0\0\0\1\0\0\0\0\0\0\0\2\0\0\0\1\0\0\0", 20));
  const auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  DictionaryDecoder d(reader, pos, 5, type, values_);
  // The range is half open: positions 1 and 2 of the keys 0, 1, 0, 2, 1 give 1, 0.
  ASSERT_OK_AND_ASSIGN(auto range, d.get(ReadBatchParams::range(1, 3)));
  const auto& ra = static_cast<const arrow::DictionaryArray&>(*range);
  EXPECT_TRUE(ra.indices()->Equals(testing::i32({1, 0})));
  // Comparing the buffer vectors compares pointers, so this holds only if the decoder hands on the
  // very same value memory; an equal copy would fail.
  EXPECT_EQ(ra.dictionary()->data()->buffers, values_->data()->buffers);
  ASSERT_OK_AND_ASSIGN(auto taken, d.get(ReadBatchParams::of_positions({0, 4})));
  EXPECT_TRUE(
      static_cast<const arrow::DictionaryArray&>(*taken).indices()->Equals(testing::i32({0, 1})));
  // A page of zero rows must still yield a dictionary array that carries the shared values.
  ASSERT_OK_AND_ASSIGN(
      auto empty, DictionaryDecoder(reader, pos, 0, type, values_).get(ReadBatchParams::full()));
  EXPECT_EQ(empty->length(), 0);
  EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(*empty).dictionary()->data()->buffers,
            values_->data()->buffers);
}

TEST_P(DictionaryTest, SlicesAndSeveralArraysMakeOnePage) {
  arrow::Int8Builder b;
  ASSERT_TRUE(b.AppendValues(std::vector<std::int8_t>{0, 1, 2}).ok());
  auto three = dict(*b.Finish(), values_);
  DictionaryEncoder encoder(file_.writer(), arrow::int8());
  // The slice holds keys 1 and 2 at offset 1, so the encoder has to honour array offsets. Both
  // arrays land in one page of 3 + 2 = 5 one-byte keys.
  ASSERT_OK(encoder.encode({three, three->Slice(1, 2)}));
  file_.finish();
  EXPECT_EQ(file_.bytes().substr(3), std::string("\0\1\2\1\2", 5));
}

TEST_P(DictionaryTest, KeyOutsideTheValuesIsAnArrowError) {
  DictionaryEncoder encoder(file_.writer(), arrow::int32());
  // Key 2 is valid against the three values used for writing. The decoder below gets only two
  // values, so the key falls out of range at read time.
  ASSERT_OK(encoder.encode({dict(testing::i32({0, 2}), values_)}));
  auto& reader = file_.finish();
  const auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto r = DictionaryDecoder(reader, 3, 2, type, testing::strs({"only", "two"}))
               .get(ReadBatchParams::full());
  EXPECT_ERROR_CODE(r, ErrorKind::Arrow);
}

TEST_P(DictionaryTest, NullKeyReadsBackAsAValidKey) {
  auto keys = testing::i32({1, std::nullopt});
  // The null slot holds 2; the page is written without the null, as zero.
  reinterpret_cast<std::int32_t*>(keys->data()->buffers[1]->mutable_data())[1] = 2;
  DictionaryEncoder encoder(file_.writer(), arrow::int32());
  ASSERT_OK(encoder.encode({dict(keys, values_)}));
  auto& reader = file_.finish();
  ASSERT_OK_AND_ASSIGN(
      auto got,
      DictionaryDecoder(reader, 3, 2, arrow::dictionary(arrow::int32(), arrow::utf8()), values_)
          .get(ReadBatchParams::full()));
  // The null is not kept: slot 1 comes back as the valid key 0, neither null nor the 2 that lay
  // under it.
  EXPECT_EQ(got->null_count(), 0);
  EXPECT_TRUE(
      static_cast<const arrow::DictionaryArray&>(*got).indices()->Equals(testing::i32({1, 0})));
}

TEST(DictionaryErrorsTest, TypesAreCheckedBeforeAnyIo) {
  std::vector<std::uint8_t> out;
  auto writer = testing::vector_writer(&out);
  // The empty list gives the encoder nothing to write, so the error can come only from the key
  // type; the empty output then shows that no byte went out first.
  auto r = DictionaryEncoder(*writer, arrow::float32()).encode({});
  EXPECT_ERROR_CODE(r, ErrorKind::Schema);
  EXPECT_EQ(r.error().message(), "DictionaryEncoder: unsupported key type: Float32");
  EXPECT_TRUE(out.empty());
  testing::StoreFixture fx(Backend::kMemory);
  fx.write("f", "abcd");
  auto reader = std::move(*fx.store.open(fx.at("f")));
  auto not_dict = DictionaryDecoder(*reader, 0, 1, arrow::int32(), testing::strs({"a"}))
                      .get(ReadBatchParams::full());
  EXPECT_ERROR_CODE(not_dict, ErrorKind::Arrow);
  EXPECT_EQ(not_dict.error().message(), "Not a dictionary type: Int32");
}

INSTANTIATE_TEST_SUITE_P(Backends, DictionaryTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell_io::encodings::dictionary
