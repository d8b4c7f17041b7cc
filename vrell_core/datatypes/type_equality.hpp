#pragma once
// Arrow type equality as the field model uses it: Arrow's own equality with metadata, and the
// names of nested fields (list items, struct members, ...) compared as well.

#include <arrow/type.h>

namespace vrell_core::datatypes {

bool types_equal(const arrow::DataType& a, const arrow::DataType& b);
bool fields_equal(const arrow::Field& a, const arrow::Field& b);

}  // namespace vrell_core::datatypes
