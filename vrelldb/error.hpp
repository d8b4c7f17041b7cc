#pragma once
// `vrelldb::error::Error`: the one error of the database interface, thirteen variants with fixed
// display texts (the application shows them). Engine errors travel inside `Vrell` whole; Arrow
// and object-store errors inside `Arrow` and `ObjectStore`. Every interface operation returns
// `vrelldb::Result<T>`; nothing is thrown across the interface.
//
// Thread-safety: plain values, movable between threads; a source is owned by its error.

#include <arrow/status.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "vrell_core/error.hpp"

namespace vrelldb::error {

using vrell_core::error::BoxedError;

namespace kind {
struct InvalidTableName {
  std::string name;
  std::string reason;
};
struct InvalidInput {
  std::string message;
};
struct TableNotFound {
  std::string name;
};
struct TableAlreadyExists {
  std::string name;
};
struct CreateDir {
  std::string path;
  std::error_code source;
};
struct Schema {
  std::string message;
};
struct Runtime {
  std::string message;
};
/// The object-store client's error, as the engine's error for it.
struct ObjectStore {
  std::shared_ptr<const vrell_core::error::Error> source;
};
struct Vrell {
  std::shared_ptr<const vrell_core::error::Error> source;
};
struct Http {
  std::string message;
};
struct Arrow {
  arrow::Status source;
};
struct NotSupported {
  std::string message;
};
struct Other {
  std::string message;
  std::shared_ptr<const BoxedError> source;  ///< may be null
};
}  // namespace kind

/// The variants, numbered in declaration order.
enum class ErrorKind : std::uint8_t {
  InvalidTableName,
  InvalidInput,
  TableNotFound,
  TableAlreadyExists,
  CreateDir,
  Schema,
  Runtime,
  ObjectStore,
  Vrell,
  Http,
  Arrow,
  NotSupported,
  Other,
};

class Error {
 public:
  using Variant = std::variant<kind::InvalidTableName, kind::InvalidInput, kind::TableNotFound,
                               kind::TableAlreadyExists, kind::CreateDir, kind::Schema,
                               kind::Runtime, kind::ObjectStore, kind::Vrell, kind::Http,
                               kind::Arrow, kind::NotSupported, kind::Other>;

  template <typename K>
  requires std::is_constructible_v<Variant, K&&> &&
      (!std::is_same_v<std::decay_t<K>, Error>)Error(K&& k)
      : value_(std::forward<K>(k)) {}  // NOLINT: a variant is an error

  /// An engine error becomes `Vrell` holding it whole.
  Error(vrell_core::error::Error engine);  // NOLINT: the conversion the interface relies on
  /// An Arrow status (not OK) becomes `Arrow`.
  static Error from_arrow(arrow::Status status);
  /// An HTTP client error's text becomes `Http`.
  static Error http(std::string message) { return Error(kind::Http{std::move(message)}); }

  static Error invalid_table_name(std::string name, std::string reason) {
    return Error(kind::InvalidTableName{std::move(name), std::move(reason)});
  }
  static Error invalid_input(std::string message) {
    return Error(kind::InvalidInput{std::move(message)});
  }
  static Error table_not_found(std::string name) {
    return Error(kind::TableNotFound{std::move(name)});
  }
  static Error table_already_exists(std::string name) {
    return Error(kind::TableAlreadyExists{std::move(name)});
  }
  static Error create_dir(std::string path, std::error_code source) {
    return Error(kind::CreateDir{std::move(path), source});
  }
  static Error schema(std::string message) { return Error(kind::Schema{std::move(message)}); }
  static Error runtime(std::string message) { return Error(kind::Runtime{std::move(message)}); }
  static Error object_store(vrell_core::error::Error source);
  static Error not_supported(std::string message) {
    return Error(kind::NotSupported{std::move(message)});
  }
  static Error other(std::string message, std::optional<BoxedError> source = std::nullopt);

  ErrorKind kind() const { return static_cast<ErrorKind>(value_.index()); }
  template <typename K>
  const K* get() const {
    return std::get_if<K>(&value_);
  }
  /// The engine error of `Vrell` or `ObjectStore`, else null.
  const vrell_core::error::Error* engine() const;

  /// The display text ("Table 'x' was not found", "vrell error: ...").
  std::string to_string() const;
  /// The variant name and its fields in braces, e.g. `TableNotFound { name: "x" }`.
  std::string debug() const;
  /// "Error :: " and the variant name.
  std::string description() const;
  /// The display text of the underlying cause, when the variant has one.
  std::optional<std::string> source_text() const;

 private:
  Variant value_;
};

/// "InvalidTableName", ..., "Other".
std::string_view kind_name(ErrorKind kind);

/// Whether a read failed because a cleanup removed the version it read: the table, checked out
/// at its newest version again, can be read.
[[nodiscard]] bool version_removed_while_read(const Error& error);

}  // namespace vrelldb::error

namespace vrelldb {

using error::Error;
template <typename T>
using Result = std::expected<T, Error>;

}  // namespace vrelldb
