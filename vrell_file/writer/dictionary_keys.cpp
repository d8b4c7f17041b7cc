// Dictionary keys re-pointed at the column's dictionary. A data file stores one value array per
// dictionary column and every page holds keys into it, so a batch that arrives with a dictionary
// of its own (another order, a subset) must have its keys translated by value first.

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/type_traits.h>
#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vrell_file/writer/stored_form_internal.hpp"

namespace vrell_file::writer::stored_form {

namespace {

// Limits how much of a refused value goes into the error text: 64 bytes are shown whole, while 65
// bytes appear as the first 64 followed by dots.
constexpr std::size_t kShownBytes = 64;

// The row is -1 because an Arrow failure concerns the whole operation and no single row.
Refusal arrow_failure(const arrow::Status& status) { return Refusal{"", -1, status.ToString()}; }

/// For each entry of `from`, its position in `to` (the first equal entry), or none.
template <typename Key, typename Get>
std::vector<std::optional<std::int64_t>> positions_in(const arrow::Array& from,
                                                      const arrow::Array& to, Get get) {
  // When Key is a string_view, the map's keys point into the buffers of `to`, which therefore has
  // to stay alive while the map is in use.
  std::unordered_map<Key, std::int64_t> where;
  std::optional<std::int64_t> null_at;
  // Runs backwards so that the lowest index is stored last and wins. For `to` = [a, b, a] the map
  // ends as a=0, b=1, and `from` = [b, a, c] then gives [1, 0, none].
  for (std::int64_t i = to.length(); i-- > 0;) {
    if (to.IsNull(i)) {
      null_at = i;
    } else {
      where[get(to, i)] = i;
    }
  }
  std::vector<std::optional<std::int64_t>> out(static_cast<std::size_t>(from.length()));
  for (std::int64_t i = 0; i < from.length(); ++i) {
    // A null entry matches a null entry and never goes through `get`. If `to` has no null entry,
    // null_at is empty and the position stays none, like that of a missing value.
    if (from.IsNull(i)) {
      out[static_cast<std::size_t>(i)] = null_at;
    } else if (auto found = where.find(get(from, i)); found != where.end()) {
      out[static_cast<std::size_t>(i)] = found->second;
    }
  }
  return out;
}

// StringArray derives from BinaryArray and LargeStringArray from LargeBinaryArray, so two casts
// serve four types. The default branch relies on callers having checked is_base_binary_like.
std::string_view bytes_at(const arrow::Array& array, std::int64_t i) {
  switch (array.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      return static_cast<const arrow::BinaryArray&>(array).GetView(i);
    default:
      return static_cast<const arrow::LargeBinaryArray&>(array).GetView(i);
  }
}

/// Integers compared through their 64-bit two's complement form (both arrays have one type).
std::uint64_t integer_at(const arrow::Array& array, std::int64_t i) {
  const auto& data = *array.data();
  const auto width = static_cast<std::size_t>(array.type()->byte_width());
  // The raw buffer knows nothing of slicing, so the array's offset has to be added by hand.
  const std::uint8_t* p =
      data.buffers[1]->data() + (data.offset + i) * static_cast<std::int64_t>(width);
  std::uint64_t v = 0;
  // Bytes above the type's width stay zero, so an int8 of -1 becomes 255. Equality is all the map
  // needs, and that survives as long as both arrays have the same type.
  for (std::size_t b = 0; b < width; ++b) v |= static_cast<std::uint64_t>(p[b]) << (8 * b);
  return v;
}

// The two optional levels mean different things: an empty outer value says this value type is not
// compared at all, an empty inner one that a single entry has no equal in `to`.
std::optional<std::vector<std::optional<std::int64_t>>> translation(const arrow::Array& from,
                                                                    const arrow::Array& to) {
  if (arrow::is_base_binary_like(from.type_id())) {
    return positions_in<std::string_view>(from, to, bytes_at);
  }
  if (arrow::is_integer(from.type_id())) return positions_in<std::uint64_t>(from, to, integer_at);
  return std::nullopt;
}

std::string shown(const arrow::Array& values, std::int64_t i) {
  if (values.IsNull(i)) return "null";
  if (arrow::is_base_binary_like(values.type_id())) {
    const std::string_view bytes = bytes_at(values, i);
    return fmt::format("\"{}\"{}", bytes.substr(0, kShownBytes),
                       bytes.size() > kShownBytes ? "..." : "");
  }
  auto scalar = values.GetScalar(i);
  return scalar.ok() ? (*scalar)->ToString() : "?";
}

/// The keys translated into a new key array of the same type.
template <typename KeyType>
Stored translate(const arrow::DictionaryArray& array, const std::string& path,
                 const std::vector<std::optional<std::int64_t>>& to) {
  using C = typename KeyType::c_type;
  const auto& keys = static_cast<const arrow::NumericArray<KeyType>&>(*array.indices());
  arrow::NumericBuilder<KeyType> builder;
  // Room for every key is reserved up front, which is what permits UnsafeAppend in the loop.
  if (auto s = builder.Reserve(keys.length()); !s.ok()) return std::unexpected(arrow_failure(s));
  for (std::int64_t i = 0; i < keys.length(); ++i) {
    const auto key = static_cast<std::int64_t>(keys.Value(i));
    // A uint64 key above the int64 maximum turns negative in the cast, so the `key >= 0` test
    // catches it along with keys past the end.
    const auto& target = key >= 0 && key < static_cast<std::int64_t>(to.size())
                             ? to[static_cast<std::size_t>(key)]
                             : std::nullopt;
    // No target means either a key outside the batch's dictionary or an entry the column lacks.
    // The message tells them apart, quoting the key in the first case and the value in the second.
    if (!target) {
      return std::unexpected(Refusal{
          path, i,
          fmt::format("holds the dictionary value {}, which the column's dictionary does not hold",
                      key >= 0 && key < array.dictionary()->length()
                          ? shown(*array.dictionary(), key)
                          : fmt::format("at key {}", key))});
    }
    builder.UnsafeAppend(static_cast<C>(*target));
  }
  std::shared_ptr<arrow::Array> out;
  if (auto s = builder.Finish(&out); !s.ok()) return std::unexpected(arrow_failure(s));
  return out;
}

Stored translate_keys(const arrow::DictionaryArray& array, const std::string& path,
                      const std::vector<std::optional<std::int64_t>>& to) {
  switch (array.indices()->type_id()) {
    case arrow::Type::INT8:
      return translate<arrow::Int8Type>(array, path, to);
    case arrow::Type::INT16:
      return translate<arrow::Int16Type>(array, path, to);
    case arrow::Type::INT32:
      return translate<arrow::Int32Type>(array, path, to);
    case arrow::Type::INT64:
      return translate<arrow::Int64Type>(array, path, to);
    case arrow::Type::UINT8:
      return translate<arrow::UInt8Type>(array, path, to);
    case arrow::Type::UINT16:
      return translate<arrow::UInt16Type>(array, path, to);
    case arrow::Type::UINT32:
      return translate<arrow::UInt32Type>(array, path, to);
    case arrow::Type::UINT64:
      return translate<arrow::UInt64Type>(array, path, to);
    default:
      return std::unexpected(Refusal{
          "", -1,
          fmt::format("Unsupported dictionary key type: {}", array.indices()->type()->ToString())});
  }
}

}  // namespace

// Returns an array whose keys index the column's dictionary, or the input itself if nothing needs
// translating. With a batch dictionary [b, a], keys [0, 1, 0] and a column dictionary [a, b, c],
// the translation is [1, 0] and the new keys are [1, 0, 1].
Stored remap_dictionary_keys(const vrell_core::datatypes::Field& field, const std::string& path,
                             const std::shared_ptr<arrow::DictionaryArray>& array) {
  if (!field.dictionary || field.dictionary->values == nullptr) return array;
  const auto& column = field.dictionary->values;
  const auto& own = array->dictionary();
  // The pointer comparison spares the full value comparison when batch and column share one
  // dictionary object.
  if (own == column || own->Equals(*column)) return array;
  // Must come before translation, which compares raw widths and bytes: an int8 of -1 and a uint8
  // of 255 both read as 255 and would match by mistake.
  if (!own->type()->Equals(*column->type())) {
    return std::unexpected(
        Refusal{"", -1,
                fmt::format("Invalid: column {} has dictionary values of type {}, the batch {}",
                            path, column->type()->ToString(), own->type()->ToString())});
  }
  const auto to = translation(*own, *column);
  if (!to) return array;  // value types a data file cannot hold are refused when it is made
  auto keys = translate_keys(*array, path, *to);
  if (!keys) return keys;
  // array->type() can be kept because the key type is unchanged and the value types were found
  // equal above. The column's own dictionary object is attached in place of the batch's.
  auto made = arrow::DictionaryArray::FromArrays(array->type(), *keys, column);
  if (!made.ok()) return std::unexpected(arrow_failure(made.status()));
  return ArrayPtr(std::move(made).ValueUnsafe());
}

}  // namespace vrell_file::writer::stored_form
