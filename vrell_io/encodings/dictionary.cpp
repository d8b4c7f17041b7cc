/*
 * Reduces dictionary arrays to their keys for storage and joins stored keys to their values again
 * on reading. The encoder collects the indices of each array and passes them to a plain encoder,
 * leaving the values unwritten. The decoder fetches the selected keys through a plain decoder over
 * the same position and length, then pairs them with the value array it was given. Both directions
 * check the key type before they touch the file.
 */
#include "vrell_io/encodings/dictionary.hpp"

#include <fmt/format.h>

#include "vrell_arrow/status.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_io::encodings::dictionary {

using vrell_core::Error;

namespace {

// Keys are the integer types, signed or not.
bool is_key_type(const arrow::DataType& type) { return arrow::is_integer(type.id()); }

}  // namespace

Result<std::uint64_t> DictionaryEncoder::encode(const ArrayVec& arrays) {
  if (!is_key_type(*key_type_)) {
    return std::unexpected(Error::schema(
        fmt::format("DictionaryEncoder: unsupported key type: {}", type_text(*key_type_))));
  }
  if (arrays.empty()) return std::unexpected(Error::invalid_input("DictionaryEncoder: no arrays"));
  ArrayVec keys;
  keys.reserve(arrays.size());
  // Every array is checked before the first write, so a wrong one late in the list leaves the
  // writer where it was.
  for (const auto& a : arrays) {
    const auto dict = std::dynamic_pointer_cast<arrow::DictionaryArray>(a);
    if (!dict || !dict->indices()->type()->Equals(*key_type_)) {
      return std::unexpected(Error::invalid_input(
          fmt::format("DictionaryEncoder: expected dictionary arrays with {} keys, got {}",
                      type_text(*key_type_), type_text(*a->type()))));
    }
    keys.push_back(dict->indices());
  }
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer_.tell());
  // The type passed here is the dictionary type, not the key type. The plain encoder only asks it
  // whether it is a FixedSizeList and takes the width from the key arrays.
  plain::PlainEncoder encoder(writer_, arrays.front()->type());
  VRELL_TRY(encoder.encode(keys));
  return position;
}

Result<std::shared_ptr<arrow::Array>> DictionaryDecoder::get(const ReadBatchParams& params) const {
  if (data_type_->id() != arrow::Type::DICTIONARY) {
    return std::unexpected(
        Error::arrow(fmt::format("Not a dictionary type: {}", type_text(*data_type_))));
  }
  const auto& key_type = static_cast<const arrow::DictionaryType&>(*data_type_).index_type();
  if (!is_key_type(*key_type)) {
    return std::unexpected(Error::arrow(
        fmt::format("Dictionary encoding does not support index type: {}", type_text(*key_type))));
  }
  // Must come before the values' type is used to build the result type.
  if (!values_) return std::unexpected(Error::arrow("Invalid: dictionary values not loaded"));
  const plain::PlainDecoder keys_decoder(reader_, key_type, position_, length_);
  VRELL_ASSIGN_OR_RETURN(auto keys, keys_decoder.get(params));
  VRELL_ARROW_ASSIGN_OR_RETURN(
      auto array, arrow::DictionaryArray::FromArrays(arrow::dictionary(key_type, values_->type()),
                                                     keys, values_));
  return array;
}

}  // namespace vrell_io::encodings::dictionary
