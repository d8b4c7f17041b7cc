#pragma once
// The parsed form of SQL queries: SELECT with its clauses, set operations, VALUES, ORDER BY,
// LIMIT and OFFSET, and the one statement kind the parser reads.
//
// Thread-safety: plain values; const access from several threads is safe.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sql/ast.hpp"

namespace platform::sql {

struct SelectItem {
  enum class Kind : std::uint8_t { kUnnamedExpr, kExprWithAlias, kQualifiedWildcard, kWildcard };
  Kind kind = Kind::kUnnamedExpr;
  ExprPtr expr;
  Ident alias;
  ObjectName qualifier;
};

struct TableFactor {
  ObjectName name;  ///< a named table, when `subquery` is null
  std::unique_ptr<Query> subquery;
  std::optional<Ident> alias;
};

struct Join {
  std::string kind;  ///< "JOIN", "LEFT JOIN", "CROSS JOIN", ...
  TableFactor relation;
  ExprPtr on;
  std::vector<Ident> using_columns;
};

struct TableWithJoins {
  TableFactor relation;
  std::vector<Join> joins;
};

struct Select {
  bool distinct = false;
  std::vector<SelectItem> projection;
  std::vector<TableWithJoins> from;
  ExprPtr selection;  ///< WHERE, or null
  std::vector<ExprPtr> group_by;
  ExprPtr having;
};

struct SetExpr;
struct SetOperation {
  std::string op;  ///< "UNION", "EXCEPT", "INTERSECT", with " ALL" / " DISTINCT" when written
  std::unique_ptr<SetExpr> left;
  std::unique_ptr<SetExpr> right;
};
struct Values {
  std::vector<std::vector<ExprPtr>> rows;
};
struct SetExpr {
  std::variant<Select, std::unique_ptr<Query>, SetOperation, Values> body;
};

struct OrderByExpr {
  ExprPtr expr;
  std::optional<bool> asc;
  std::optional<bool> nulls_first;
};

struct Query {
  std::unique_ptr<SetExpr> body;
  std::vector<OrderByExpr> order_by;
  ExprPtr limit;
  ExprPtr offset;

  /// The body when it is a plain SELECT, else null.
  const Select* select() const;
  std::string to_sql() const;
};

/// One parsed statement. The parser reads queries only.
struct Statement {
  Query query;
  std::string to_sql() const { return query.to_sql(); }
};

}  // namespace platform::sql
