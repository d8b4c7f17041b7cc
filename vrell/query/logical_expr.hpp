#pragma once
// Type resolution of the literals in a filter or value expression: a literal compared with a
// column (or a nested field) is converted to that column's exact type by
// vrell_query::expr::safe_coerce_scalar, so that the filter means what the user wrote.
//
// resolve_expr: AND / OR are resolved on both sides; a comparison or other binary operator
// between a column (or field access) and a literal converts the literal (either side); a column
// against a binary expression converts the literals inside it (coerce_expr); an IN list on a
// column converts every item. Nothing else is looked into (NOT, IS tests, LIKE, casts,
// negation, calls), and expressions over unknown columns are returned unchanged.
// coerce_filter_type_to_boolean: a top-level regexp_match call becomes "IS NOT NULL" of it.
//
// Errors (IO): "Received literal <literal> and could not convert to literal of type '<type>'";
// "Expected a literal of type '<type>' but received: <expr>".
//
// Thread-safety: pure functions.

#include <arrow/type.h>

#include <memory>
#include <optional>

#include "platform/query/expr.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"

namespace vrell::query::logical_expr {

using platform::query::Expr;
using vrell_core::datatypes::schema::Schema;

[[nodiscard]] vrell_core::Result<Expr> resolve_expr(const Expr& expr, const Schema& schema);

/// The Arrow type of the column or nested field `expr` names, or nothing.
std::optional<std::shared_ptr<arrow::DataType>> resolve_column_type(const Expr& expr,
                                                                    const Schema& schema);

[[nodiscard]] vrell_core::Result<Expr> resolve_value(const Expr& expr, const arrow::DataType& type);

[[nodiscard]] vrell_core::Result<Expr> coerce_expr(const Expr& expr, const arrow::DataType& type);

Expr coerce_filter_type_to_boolean(Expr expr);

}  // namespace vrell::query::logical_expr
