#pragma once
// The engine's one error value, `vrell_core::error::Error`: a tagged variant of 19 kinds. Every
// fallible engine operation returns `vrell_core::Result<T>` (vrell_core/result.hpp), which holds
// either its value or one Error; nothing is reported by throwing.
//
// Each kind carries its own fields and, in all kinds but InvalidTableLocation and Stop, the
// source location (file, line, column) of the code that raised it. The factories below take a
// defaulted std::source_location, so `return std::unexpected(Error::io("..."));` records the
// raising line. The text form (`to_string`) is a fixed text per kind with the fields filled in
// and the location printed after the message.
//
// Foreign errors become engine errors through the conversions at the end of this header (and
// vrell_arrow/status.hpp for Arrow statuses): they keep only the foreign error's text and record
// the location of the converting call.
//
// Thread-safety: errors are plain values without shared state; they may be moved to and read
// from any thread. An Error is moved, never copied; CloneableError (vrell_core/cloneable.hpp) is
// the one way to hand one outcome to several consumers.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

namespace vrell_core::error {

class Error;

/// A source location. Text form "file:line:column".
struct Location {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static Location from(const std::source_location& loc);
  std::string to_string() const;
  /// `Location { file: "f", line: 12, column: 5 }`.
  std::string debug() const;
  bool operator==(const Location&) const = default;
};

/// The web address named in the text of Internal errors.
inline constexpr std::string_view kIssueTrackerUrl = "https://github.com/zorv-project/zorv/issues";

/// An owned, type-erased error with a text form, a debug form and an optional cause. Move-only.
/// A plain message made into a BoxedError has the message as its text and no cause.
class BoxedError {
 public:
  /// An error whose text is exactly `text` and which has no cause.
  static BoxedError message(std::string text);

  /// Moves any error value into a box. The text comes from `to_string()`, `ToString()`,
  /// `message()` or `what()` (first found); the debug form from `debug()` when present, else the
  /// quoted text; the cause from `source()` when it returns `const BoxedError*`.
  template <typename E>
  static BoxedError from(E error);

  BoxedError(BoxedError&&) noexcept = default;
  BoxedError& operator=(BoxedError&&) noexcept = default;
  BoxedError(const BoxedError&) = delete;
  BoxedError& operator=(const BoxedError&) = delete;
  ~BoxedError();

  std::string to_string() const;
  std::string debug() const;
  /// The boxed error's own cause, or null.
  const BoxedError* cause() const;

  /// The boxed value when it is of type E, else null.
  template <typename E>
  const E* downcast() const {
    return impl_->type() == typeid(E) ? static_cast<const E*>(impl_->get()) : nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string text() const = 0;
    virtual std::string debug() const = 0;
    virtual const BoxedError* cause() const = 0;
    virtual const std::type_info& type() const = 0;
    virtual const void* get() const = 0;
  };
  template <typename E>
  struct Model;
  struct MessageModel;

  explicit BoxedError(std::unique_ptr<Concept> impl) : impl_(std::move(impl)) {}
  std::unique_ptr<Concept> impl_;
};

/// The text of any error value, found as BoxedError::from finds it.
template <typename E>
std::string foreign_error_text(const E& error) {
  if constexpr (requires {
                  { error.to_string() } -> std::convertible_to<std::string>;
                }) {
    return error.to_string();
  } else if constexpr (requires {
                         { error.ToString() } -> std::convertible_to<std::string>;
                       }) {
    return error.ToString();
  } else if constexpr (requires {
                         { error.message() } -> std::convertible_to<std::string>;
                       }) {
    return std::string(error.message());
  } else if constexpr (requires {
                         { error.what() } -> std::convertible_to<std::string_view>;
                       }) {
    return std::string(error.what());
  } else {
    static_assert(sizeof(E) == 0, "the error type has no text form");
  }
}

std::string quote_text(std::string_view text);

template <typename E>
struct BoxedError::Model final : BoxedError::Concept {
  explicit Model(E e) : value(std::move(e)) {}
  std::string text() const override { return foreign_error_text(value); }
  std::string debug() const override {
    if constexpr (requires {
                    { value.debug() } -> std::convertible_to<std::string>;
                  }) {
      return value.debug();
    } else {
      return ::vrell_core::error::quote_text(text());
    }
  }
  const BoxedError* cause() const override {
    if constexpr (requires {
                    { value.source() } -> std::convertible_to<const BoxedError*>;
                  }) {
      return value.source();
    } else {
      return nullptr;
    }
  }
  const std::type_info& type() const override { return typeid(E); }
  const void* get() const override { return &value; }
  E value;
};

template <typename E>
BoxedError BoxedError::from(E error) {
  static_assert(!std::is_same_v<E, BoxedError>, "already boxed");
  return BoxedError(std::make_unique<Model<E>>(std::move(error)));
}

/// Moves any error value into a BoxedError, keeping its text, debug form and cause.
template <typename E>
BoxedError box_error(E error) {
  if constexpr (std::is_same_v<E, BoxedError>) {
    return error;
  } else {
    return BoxedError::from(std::move(error));
  }
}

/// The kinds, numbered by their position in the declaration.
enum class ErrorKind : std::uint8_t {
  InvalidInput = 0,
  DatasetAlreadyExists = 1,
  SchemaMismatch = 2,
  DatasetNotFound = 3,
  CorruptFile = 4,
  NotSupported = 5,
  CommitConflict = 6,
  Internal = 7,
  PrerequisiteFailed = 8,
  Arrow = 9,
  Schema = 10,
  NotFound = 11,
  IO = 12,
  Index = 13,
  IndexNotFound = 14,
  InvalidTableLocation = 15,
  Stop = 16,
  Wrapped = 17,
  Cloned = 18,
};

/// "InvalidInput", "Cloned", ...
std::string_view kind_name(ErrorKind kind);

/// What an error tells beyond its kind, for the callers that act on it rather than show it: its
/// text may be reworded and, once carried as another error's text, would tell nothing reliably.
/// It never shows in the error's text or debug forms.
enum class Condition : std::uint8_t {
  kNone,
  /// A file or object that is not there: the NotFound and DatasetNotFound kinds, an operating
  /// system's ENOENT, an object store's not-found error.
  kMissingFile,
  /// A read whose version a cleanup of old versions removed while it read it
  /// (vrell/dataset/removed_version.hpp).
  kVersionRemoved,
};

// The kinds' fields, in declared order. `path` of CorruptFile is an object-store path in its text
// form.
struct InvalidInput {
  BoxedError source;
  Location location;
};
struct DatasetAlreadyExists {
  std::string uri;
  Location location;
};
struct SchemaMismatch {
  std::string difference;
  Location location;
};
struct DatasetNotFound {
  std::string path;
  BoxedError source;
  Location location;
};
struct CorruptFile {
  std::string path;
  BoxedError source;
  Location location;
};
struct NotSupported {
  BoxedError source;
  Location location;
};
struct CommitConflict {
  std::uint64_t version;
  BoxedError source;
  Location location;
};
struct Internal {
  std::string message;
  Location location;
};
struct PrerequisiteFailed {
  std::string message;
  Location location;
};
struct Arrow {
  std::string message;
  Location location;
};
struct Schema {
  std::string message;
  Location location;
};
struct NotFound {
  std::string uri;
  Location location;
};
struct IO {
  std::string message;
  Location location;
};
struct Index {
  std::string message;
  Location location;
};
struct IndexNotFound {
  std::string identity;
  Location location;
};
struct InvalidTableLocation {
  std::string message;
};
struct Stop {};
struct Wrapped {
  BoxedError error;
  Location location;
};
struct Cloned {
  std::string message;
  Location location;
};

using Here = std::source_location;

template <typename K, typename V>
struct IsAlternative : std::false_type {};
template <typename K, typename... Ts>
struct IsAlternative<K, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<K, Ts> || ...)> {
};

class [[nodiscard]] Error {
 public:
  using Variant =
      std::variant<InvalidInput, DatasetAlreadyExists, SchemaMismatch, DatasetNotFound, CorruptFile,
                   NotSupported, CommitConflict, Internal, PrerequisiteFailed, Arrow, Schema,
                   NotFound, IO, Index, IndexNotFound, InvalidTableLocation, Stop, Wrapped, Cloned>;

  /// Builds a kind directly from its fields (the caller supplies the location).
  template <typename K>
  requires IsAlternative<K, Variant>::value Error(K kind)
      : value_(std::move(kind)) {}  // NOLINT: a kind is an error

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // Factories: each records the location of its caller.
  static Error invalid_input(std::string message, Here loc = Here::current());
  static Error invalid_input(BoxedError source, Here loc = Here::current());
  static Error dataset_already_exists(std::string uri, Here loc = Here::current());
  static Error schema_mismatch(std::string difference, Here loc = Here::current());
  static Error dataset_not_found(std::string path, BoxedError source, Here loc = Here::current());
  static Error corrupt_file(std::string path, std::string message, Here loc = Here::current());
  static Error corrupt_file(std::string path, BoxedError source, Here loc = Here::current());
  static Error not_supported(std::string message, Here loc = Here::current());
  static Error not_supported(BoxedError source, Here loc = Here::current());
  static Error commit_conflict(std::uint64_t version, std::string message,
                               Here loc = Here::current());
  static Error commit_conflict(std::uint64_t version, BoxedError source,
                               Here loc = Here::current());
  static Error internal(std::string message, Here loc = Here::current());
  static Error prerequisite_failed(std::string message, Here loc = Here::current());
  static Error arrow(std::string message, Here loc = Here::current());
  static Error schema(std::string message, Here loc = Here::current());
  static Error not_found(std::string uri, Here loc = Here::current());
  static Error io(std::string message, Here loc = Here::current());
  static Error index(std::string message, Here loc = Here::current());
  static Error index_not_found(std::string identity, Here loc = Here::current());
  static Error invalid_table_location(std::string message);
  static Error stop();
  static Error wrapped(BoxedError error, Here loc = Here::current());
  static Error cloned(std::string message, Here loc = Here::current());

  ErrorKind kind() const { return static_cast<ErrorKind>(value_.index()); }
  const Variant& value() const { return value_; }
  Variant& value() { return value_; }

  /// The condition set on the error; kMissingFile for the NotFound and DatasetNotFound kinds
  /// when none was set.
  Condition condition() const;
  /// The error with `condition` set (kept by moves and by CloneableError's copies).
  [[nodiscard]] Error with_condition(Condition condition) && {
    condition_ = condition;
    return std::move(*this);
  }

  /// The kind's fields when the error is of kind K, else null.
  template <typename K>
  const K* as() const {
    return std::get_if<K>(&value_);
  }
  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(value_);
  }

  /// The text form, location included: e.g. "VrellError(IO): disk full, f.cpp:12:5".
  std::string to_string() const;
  /// "Error :: " followed by the kind's name.
  std::string description() const;
  /// The kind's name and its fields by name in declared order; Stop prints as "Stop".
  std::string debug() const;
  /// The cause: the `source` of InvalidInput, DatasetNotFound, CorruptFile, NotSupported and
  /// CommitConflict; null for every other kind (Wrapped included).
  const BoxedError* source() const;
  /// The location; absent for InvalidTableLocation and Stop.
  const Location* location() const;
  /// The kind's message-like field (message, uri, difference, path, identity, or the source's
  /// text), without the kind's prefix and without the location. Empty for Stop.
  std::string message() const;

  // Conversions of foreign errors. Each keeps the foreign error's text and records the location
  // of the converting call; the foreign error itself is dropped.

  /// An operating-system error number: IO "<description> (os error <n>)"; kMissingFile for
  /// ENOENT.
  static Error from_os_error(int errnum, Here loc = Here::current());
  /// An I/O error code: IO with the same text as from_os_error for system errors (and its
  /// condition), the code's message otherwise.
  static Error from_error_code(std::error_code code, Here loc = Here::current());
  /// Any foreign error whose kind is IO: object-store client and path errors, SQL parser and
  /// tokenizer errors, task join errors, query-engine errors. kMissingFile when the foreign
  /// error says, through `is_not_found()`, that what it looked for is not there.
  template <typename E>
  static Error io_from(const E& foreign, Here loc = Here::current()) {
    Error error = io(foreign_error_text(foreign), loc);
    if constexpr (requires {
                    { foreign.is_not_found() } -> std::convertible_to<bool>;
                  }) {
      if (foreign.is_not_found()) error.condition_ = Condition::kMissingFile;
    }
    return error;
  }
  /// Any foreign error whose kind is Arrow: Arrow library errors (see vrell_arrow/status.hpp)
  /// and JSON reader or writer errors.
  template <typename E>
  static Error arrow_from(const E& foreign, Here loc = Here::current()) {
    return arrow(foreign_error_text(foreign), loc);
  }
  /// A protobuf message that does not decode: IO "failed to decode Protobuf message: <detail>".
  static Error from_protobuf_decode(std::string_view detail, Here loc = Here::current());

 private:
  Variant value_;
  Condition condition_ = Condition::kNone;
};

/// The error of a failing result as the source of an InvalidInput raised at the caller's line.
template <typename T, typename E>
[[nodiscard]] std::expected<T, Error> invalid_input_context(std::expected<T, E> result,
                                                            Here loc = Here::current()) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(Error::invalid_input(box_error(std::move(result).error()), loc));
}

/// The error of a failing result as the source of a CorruptFile for `path`.
template <typename T, typename E>
[[nodiscard]] std::expected<T, Error> corrupt_file_context(std::string path,
                                                           std::expected<T, E> result,
                                                           Here loc = Here::current()) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(
      Error::corrupt_file(std::move(path), box_error(std::move(result).error()), loc));
}

}  // namespace vrell_core::error
