#pragma once
// A prepared statement. Values reach SQL only as bound parameters; the SQL text itself is fixed
// by the caller when the statement is prepared.
//
// Binding: bind(index, value) with a 1-based index. Supported values: std::nullptr_t and
// std::nullopt (NULL), bool (1 or 0), signed and unsigned integers up to 32 bits and
// std::int64_t, double, anything convertible to std::string_view (text), byte spans (blob), and
// std::optional of these (NULL when empty). Text and blobs are copied unless bound with
// bind_borrowed().
//
// Thread-safety: a statement belongs to its connection; use both from one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sqlite/error.hpp"
#include "platform/sqlite/row.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {

namespace detail {
template <typename T>
struct MapResult {
  using Value = T;
  static Result<T> wrap(T value) { return value; }
};
template <typename T>
struct MapResult<Result<T>> {
  using Value = T;
  static Result<T> wrap(Result<T> value) { return value; }
};
}  // namespace detail

class Statement {
 public:
  /// Takes ownership of `stmt`, which belongs to `db`.
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  /// Binds `value` to the parameter at 1-based `index`. Errors: SQLite's (range, too big).
  template <typename T>
  [[nodiscard]] Result<void> bind(int index, const T& value);

  /// Binds text without copying it. Requires: `text` stays alive and unchanged until the
  /// statement is reset, the parameter is rebound, or the statement is destroyed.
  [[nodiscard]] Result<void> bind_borrowed(int index, std::string_view text);

  /// Binds `args` to the parameters 1, 2, ... in order.
  template <typename... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result.has_value() ? static_cast<void>(result = bind(++index, args)) : static_cast<void>(0)),
     ...);
    return result;
  }

  int parameter_count() const;
  std::string_view sql() const;

  /// Runs the statement to its next row: true when a row is ready (read it with row()), false
  /// when it has finished. Errors: SQLite's error for the statement.
  [[nodiscard]] Result<bool> step();

  /// The current row. Requires: the last step() returned true.
  Row row() const { return Row(stmt_, &names_); }

  /// Runs the statement to completion and returns the number of rows it changed, then resets it
  /// (bindings stay, so it can be run again).
  [[nodiscard]] Result<std::uint64_t> execute();

  /// Steps through every row, mapping each with `map` (returning T or Result<T>); the first
  /// failure fails the whole fetch. Resets the statement afterwards.
  template <typename Map>
  [[nodiscard]] auto fetch_all(Map&& map)
      -> Result<std::vector<typename detail::MapResult<std::invoke_result_t<Map, const Row&>>::Value>>;

  /// Maps the first row; kRowNotFound when there is none. Remaining rows are not read.
  template <typename Map>
  [[nodiscard]] auto fetch_one(Map&& map)
      -> Result<typename detail::MapResult<std::invoke_result_t<Map, const Row&>>::Value>;

  /// Resets the statement so that it can run again; bindings stay.
  void reset();
  /// Resets the statement and sets every parameter to NULL.
  void clear();

 private:
  [[nodiscard]] Result<void> bind_null(int index);
  [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind_double(int index, double value);
  [[nodiscard]] Result<void> bind_text(int index, std::string_view text);
  [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  [[nodiscard]] Result<void> check(int rc) const;
  void load_names();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<std::string> names_;
};

template <typename T>
Result<void> Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t),
                  "unsigned 64-bit values do not fit SQLite's integers");
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
    return bind_blob(index, std::span<const std::uint8_t>(value));
  } else {
    static_assert(sizeof(T) == 0, "unsupported parameter type");
  }
}

template <typename Map>
auto Statement::fetch_all(Map&& map)
    -> Result<std::vector<typename detail::MapResult<std::invoke_result_t<Map, const Row&>>::Value>> {
  using Traits = detail::MapResult<std::invoke_result_t<Map, const Row&>>;
  std::vector<typename Traits::Value> out;
  for (;;) {
    auto has_row = step();
    if (!has_row) {
      reset();
      return std::unexpected(std::move(has_row).error());
    }
    if (!*has_row) break;
    auto mapped = Traits::wrap(map(row()));
    if (!mapped) {
      reset();
      return std::unexpected(std::move(mapped).error());
    }
    out.push_back(std::move(*mapped));
  }
  reset();
  return out;
}

template <typename Map>
auto Statement::fetch_one(Map&& map)
    -> Result<typename detail::MapResult<std::invoke_result_t<Map, const Row&>>::Value> {
  using Traits = detail::MapResult<std::invoke_result_t<Map, const Row&>>;
  auto has_row = step();
  if (!has_row) {
    reset();
    return std::unexpected(std::move(has_row).error());
  }
  if (!*has_row) {
    reset();
    return std::unexpected(Error::row_not_found());
  }
  auto mapped = Traits::wrap(map(row()));
  reset();
  return mapped;
}

}  // namespace platform::sqlite
