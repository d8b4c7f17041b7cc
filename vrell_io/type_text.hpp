#pragma once
// The display text of Arrow data types in the engine's messages: "Int32", "Utf8", "Float32",
// "FixedSizeBinary(16)", "Dictionary(Int32, Utf8)", "Interval(DayTime)", ...
//
// Thread-safety: a pure function.

#include <arrow/type.h>

#include <string>

namespace vrell_io {

std::string type_text(const arrow::DataType& type);

}  // namespace vrell_io
