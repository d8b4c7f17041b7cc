#pragma once
// The pieces of stored_form.cpp shared with dictionary_keys.cpp.

#include <arrow/array.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "vrell_core/datatypes/field.hpp"

namespace vrell_file::writer::stored_form {

/// Why an array cannot be stored as it is: the dotted path of the column, the index of the first
/// offending value in the array at hand, and what is wrong with it (the end of the message). A
/// negative index stands for an Arrow failure, `what` being its text.
struct Refusal {
  std::string path;
  std::int64_t index = 0;
  std::string what;
};

using ArrayPtr = std::shared_ptr<arrow::Array>;
using Stored = std::expected<ArrayPtr, Refusal>;

/// The keys of `array` re-pointed at `field`'s dictionary values by value; `array` itself when
/// the field has no loaded dictionary or the batch's dictionary is that one already.
/// Requires: keys without nulls. Errors: a Refusal for a value the dictionary lacks, or an Arrow
/// failure when the keys cannot be rebuilt.
[[nodiscard]] Stored remap_dictionary_keys(const vrell_core::datatypes::Field& field,
                                           const std::string& path,
                                           const std::shared_ptr<arrow::DictionaryArray>& array);

}  // namespace vrell_file::writer::stored_form
