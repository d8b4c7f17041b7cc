#pragma once
// Helpers the scanner's planning files share.

#include <string_view>

#include "platform/query/expr.hpp"
#include "platform/query/plan.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"

namespace vrell::dataset::scanner::internal {

inline constexpr std::string_view kTarget = "vrell::dataset::scanner";

/// A column reference for a dotted path: the top-level column, then struct-field accesses.
platform::query::Expr column_expr(std::string_view path);
/// The dataset columns named by the top-level fields of `first`, then of `second`, with the
/// dataset's field ids (what reads need).
[[nodiscard]] vrell_core::Result<vrell_core::datatypes::schema::Schema> dataset_columns(
    const vrell_core::datatypes::schema::Schema& dataset_schema,
    const vrell_core::datatypes::schema::Schema& first,
    const vrell_core::datatypes::schema::Schema& second);
/// The fields of `first`, then those of `second` it lacks, for name checks only (ids renumbered).
[[nodiscard]] vrell_core::Result<vrell_core::datatypes::schema::Schema> union_of(
    const vrell_core::datatypes::schema::Schema& first,
    const vrell_core::datatypes::schema::Schema& second);
/// The plan's output schema in engine form.
[[nodiscard]] vrell_core::Result<vrell_core::datatypes::schema::Schema> engine_schema_of(
    const platform::query::PlanPtr& plan);
/// The query engine's filter node with `predicate` planned against the input's schema.
[[nodiscard]] vrell_core::Result<platform::query::PlanPtr> filter_node(
    const platform::query::PlanPtr& input, const platform::query::Expr& predicate);

}  // namespace vrell::dataset::scanner::internal
