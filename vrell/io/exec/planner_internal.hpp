#pragma once
// Pieces of the planner shared by its source files.

#include "platform/query/function.hpp"
#include "vrell/io/exec/planner.hpp"

namespace vrell::io::exec::planner::internal {

/// The error for an SQL form the planner refuses.
vrell_core::Error unsupported(const platform::sql::Expr& expr);

/// The engine's own scalar function "_cast_list_f16".
std::shared_ptr<const platform::query::ScalarFunction> cast_list_f16();

}  // namespace vrell::io::exec::planner::internal
