#pragma once
// `vrelldb::utils`: the small rules several parts of the interface share: which table names are
// valid, which column is a table's vector column when a request names none, how a connection's
// store wrapper goes into the engine's open and write parameters, and the text of a
// read-consistency interval.
//
// Thread-safety: plain functions without state.

#include <arrow/type.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrell_io/object_store.hpp"
#include "vrelldb/error.hpp"

namespace vrelldb::utils {

/// Success for a non-empty name of ASCII letters, digits, "_", "-" and "."; otherwise
/// InvalidTableName with the reason "Table names cannot be empty strings" or "Table names can
/// only contain alphanumeric characters, underscores, hyphens, and periods".
[[nodiscard]] Result<void> validate_table_name(std::string_view name);

/// Whether the type is a fixed-size list of 16-, 32- or 64-bit floats.
bool is_vector_type(const ::arrow::DataType& type);

/// The one top-level vector column (of list size `dim` when given). Errors: Schema "No vector
/// column found to create index"; Schema "More than one vector columns found, please specify
/// which column to create index: [\"a\", \"b\"]".
[[nodiscard]] Result<std::string> default_vector_column(const ::arrow::Schema& schema,
                                                        std::optional<std::int32_t> dim);

using WrapperPtr = std::shared_ptr<vrell_io::object_store::WrappingObjectStore>;

/// The parameters (the defaults when absent) with the wrapper set. Errors: Other "can not patch
/// param because object store is already set" when they already hold one.
[[nodiscard]] Result<vrell_io::object_store::ObjectStoreParams> patch_store_params(
    std::optional<vrell_io::object_store::ObjectStoreParams> params, WrapperPtr wrapper);
[[nodiscard]] Result<vrell::dataset::write::WriteParams> patch_write_params(
    vrell::dataset::write::WriteParams params, WrapperPtr wrapper);
[[nodiscard]] Result<vrell::dataset::ReadParams> patch_read_params(
    vrell::dataset::ReadParams params, WrapperPtr wrapper);

/// "None", or the seconds in their shortest floating-point form and "s" ("5s", "0.25s").
std::string interval_text(std::optional<std::chrono::nanoseconds> interval);

}  // namespace vrelldb::utils
