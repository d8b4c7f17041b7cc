#pragma once
// Forward declarations of the engine core's main types, for headers that only pass them along.

#include <expected>

namespace vrell_core::error {
class Error;
class BoxedError;
class CloneableError;
template <typename T>
class CloneableResult;
struct Location;
}  // namespace vrell_core::error

namespace vrell_core {
using error::Error;
template <typename T>
using Result = std::expected<T, Error>;
}  // namespace vrell_core

namespace vrell_core::datatypes {
class LogicalType;
struct Dictionary;
}  // namespace vrell_core::datatypes

namespace vrell_core::datatypes::field {
struct Field;
struct CompareOptions;
}  // namespace vrell_core::datatypes::field

namespace vrell_core::datatypes::schema {
class Schema;
class SchemaFieldIterPreOrder;
}  // namespace vrell_core::datatypes::schema

namespace vrell_core::utils::mask {
class RowIdTreeMap;
class RowIdMask;
}  // namespace vrell_core::utils::mask

namespace vrell_core::utils::deletion {
class DeletionVector;
}  // namespace vrell_core::utils::deletion

namespace vrell_core::cache {
class FileMetadataCache;
}  // namespace vrell_core::cache

namespace vrell_core::index_cache {
class IndexCache;
}  // namespace vrell_core::index_cache

namespace vrell_core::session {
class Session;
}  // namespace vrell_core::session
