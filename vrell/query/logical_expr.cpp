/*
 * Rewrites filter expressions so that literals take the type of the column they stand beside.
 * resolve_expr walks down through AND and OR, looks up the column side in the schema with
 * resolve_column_type, and hands the other side to resolve_value or coerce_expr. Expressions are
 * not changed in place: a rewritten node is built anew, and a shape with no rule comes back as a
 * copy. The first literal that cannot be converted ends the whole walk with its error.
 */
#include "vrell/query/logical_expr.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/query/function.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_query/expr.hpp"

namespace vrell::query::logical_expr {

namespace pq = platform::query;
using namespace pq::expr_node;
using vrell_core::Error;
using vrell_core::Result;

namespace {

bool is_column_like(const Expr& e) { return e.as<Column>() || e.as<GetField>(); }

}  // namespace

// Finds the type by unwinding the field accesses down to a column, then descending through the
// schema's children by name. An expression that does not bottom out in a column, an unknown name,
// or a step into something other than a struct gives nothing, which callers take as a reason to
// leave the expression alone.
std::optional<std::shared_ptr<arrow::DataType>> resolve_column_type(const Expr& expr,
                                                                    const Schema& schema) {
  std::vector<const std::string*> names;  // outermost access first
  const Expr* current = &expr;
  while (const auto* g = current->as<GetField>()) {
    names.push_back(&g->name);
    current = &g->expr;
  }
  const auto* column = current->as<Column>();
  if (!column) return std::nullopt;
  const auto* field = schema.field(column->name);
  if (!field) return std::nullopt;
  // The names were gathered from the outside in, so they are walked backwards: for a.b.c the list
  // is {c, b}, and the descent from column a goes to b, then c. A plain column has no names and
  // keeps its own type.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (field->data_type()->id() != arrow::Type::STRUCT) return std::nullopt;
    const vrell_core::datatypes::field::Field* child = nullptr;
    for (const auto& c : field->children) {
      if (c.name == **it) child = &c;
    }
    if (!child) return std::nullopt;
    field = child;
  }
  return field->data_type();
}

Result<Expr> resolve_value(const Expr& expr, const arrow::DataType& type) {
  const pq::ScalarPtr* value = expr.literal();
  if (!value) {
    return std::unexpected(Error::io(fmt::format("Expected a literal of type '{}' but received: {}",
                                                 vrell_io::type_text(type), expr.to_string())));
  }
  auto converted = vrell_query::expr::safe_coerce_scalar(*value, type);
  if (!converted) {
    return std::unexpected(
        Error::io(fmt::format("Received literal {} and could not convert to literal of type '{}'",
                              pq::display_scalar(**value), vrell_io::type_text(type))));
  }
  return pq::lit(std::move(*converted));
}

// Unlike resolve_value, this accepts a node that is not a literal: columns and calls pass through
// untouched, and binary nodes are searched to any depth.
Result<Expr> coerce_expr(const Expr& expr, const arrow::DataType& type) {
  if (expr.literal()) return resolve_value(expr, type);
  if (const auto* b = expr.as<Binary>()) {
    VRELL_ASSIGN_OR_RETURN(auto left, coerce_expr(b->left, type));
    VRELL_ASSIGN_OR_RETURN(auto right, coerce_expr(b->right, type));
    return pq::binary(std::move(left), b->op, std::move(right));
  }
  return expr;
}

namespace {

Result<Expr> resolve_binary(const Binary& b, const Schema& schema, const Expr& original) {
  // Each side is resolved on its own, since each may name a different column: in a > 1 AND b = 2,
  // the 1 takes the type of a and the 2 that of b.
  if (b.op == pq::Operator::kAnd || b.op == pq::Operator::kOr) {
    VRELL_ASSIGN_OR_RETURN(auto left, resolve_expr(b.left, schema));
    VRELL_ASSIGN_OR_RETURN(auto right, resolve_expr(b.right, schema));
    return pq::binary(std::move(left), b.op, std::move(right));
  }
  if (is_column_like(b.left) && b.right.literal()) {
    if (auto type = resolve_column_type(b.left, schema)) {
      VRELL_ASSIGN_OR_RETURN(auto right, resolve_value(b.right, **type));
      return pq::binary(b.left, b.op, std::move(right));
    }
  } else if (b.left.literal() && is_column_like(b.right)) {
    if (auto type = resolve_column_type(b.right, schema)) {
      VRELL_ASSIGN_OR_RETURN(auto left, resolve_value(b.left, **type));
      return pq::binary(std::move(left), b.op, b.right);
    }
  } else if (is_column_like(b.left)) {
    // For a < b + 1, the 1 takes the type of a, not of b, and b stays as it is.
    if (const auto* inner = b.right.as<Binary>()) {
      if (auto type = resolve_column_type(b.left, schema)) {
        VRELL_ASSIGN_OR_RETURN(auto l, coerce_expr(inner->left, **type));
        VRELL_ASSIGN_OR_RETURN(auto r, coerce_expr(inner->right, **type));
        return pq::binary(b.left, b.op, pq::binary(std::move(l), inner->op, std::move(r)));
      }
    }
  }
  return original;
}

}  // namespace

Result<Expr> resolve_expr(const Expr& expr, const Schema& schema) {
  if (const auto* b = expr.as<Binary>()) return resolve_binary(*b, schema, expr);
  if (const auto* in = expr.as<InList>()) {
    if (!is_column_like(in->expr)) return expr;
    auto type = resolve_column_type(in->expr, schema);
    if (!type) return expr;
    std::vector<Expr> list;
    for (const auto& item : in->list) {
      // coerce_expr lets items that are not literals stay in the list, where resolve_value would
      // fail on them.
      VRELL_ASSIGN_OR_RETURN(auto v, coerce_expr(item, **type));
      list.push_back(std::move(v));
    }
    return pq::in_list(in->expr, std::move(list), in->negated);
  }
  return expr;
}

Expr coerce_filter_type_to_boolean(Expr expr) {
  if (const auto* c = expr.as<Call>()) {
    if (c->function->name() == "regexp_match") {
      // c points into expr, so it must not be used once expr has been moved from.
      return pq::test(pq::TestKind::kIsNotNull, std::move(expr));
    }
  }
  return expr;
}

}  // namespace vrell::query::logical_expr
