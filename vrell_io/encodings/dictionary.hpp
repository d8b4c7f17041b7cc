#pragma once
// The dictionary encoding: a page holds the keys of a batch's dictionary arrays as a plain page
// of the key type; the value array is stored once per file by the data-file writer and handed to
// the decoder, which shares it with every array it returns.
//
// Thread-safety: as the interfaces of encoder.hpp; the reader and writer are borrowed.

#include <arrow/type.h>

#include <memory>

#include "vrell_io/encodings/encoder.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::encodings::dictionary {

class DictionaryEncoder final : public Encoder {
 public:
  DictionaryEncoder(traits::Writer& writer, std::shared_ptr<arrow::DataType> key_type)
      : writer_(writer), key_type_(std::move(key_type)) {}
  /// Writes the keys of all arrays (dictionary arrays with the encoder's key type) as one plain
  /// page and returns its first byte's position. Errors: Schema "DictionaryEncoder: unsupported
  /// key type: <type>" before any write; InvalidInput for an empty list or other arrays.
  Result<std::uint64_t> encode(const ArrayVec& arrays) override;

 private:
  traits::Writer& writer_;
  std::shared_ptr<arrow::DataType> key_type_;
};

class DictionaryDecoder final : public AsyncIndex {
 public:
  DictionaryDecoder(const traits::Reader& reader, std::uint64_t position, std::uint64_t length,
                    std::shared_ptr<arrow::DataType> data_type,
                    std::shared_ptr<arrow::Array> values)
      : reader_(reader),
        position_(position),
        length_(length),
        data_type_(std::move(data_type)),
        values_(std::move(values)) {}

  /// The selected keys over the shared value array. Errors: Arrow "Not a dictionary type: ...",
  /// "Dictionary encoding does not support index type: ..." before any read; Arrow for a key
  /// outside the values; the plain decoder's errors.
  Result<std::shared_ptr<arrow::Array>> get(const ReadBatchParams& params) const override;

 private:
  const traits::Reader& reader_;
  std::uint64_t position_;
  std::uint64_t length_;
  std::shared_ptr<arrow::DataType> data_type_;
  std::shared_ptr<arrow::Array> values_;
};

}  // namespace vrell_io::encodings::dictionary
