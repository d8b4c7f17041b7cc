/*
 * Converts a parsed SQL expression into a logical one in a single recursive walk. sql_to_expr
 * builds a Converter for the call; its go method picks the node overload for the syntax node's
 * type, and the overloads call go again for their operands. The walk shares the borrowed schema,
 * which column names are checked against, the provider, and the nesting depth kept in the caller's
 * PlannerContext. The first error stops the conversion and is returned, so the order in which
 * operands are converted decides which error is reported.
 */
#include "platform/query/sql_to_expr.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "platform/sql/limits.hpp"
#include "platform/sql/query.hpp"

namespace platform::query {

namespace sn = sql::node;

// Folds only the ASCII letters A to Z, independent of locale, and leaves the bytes of other UTF-8
// characters alone. Unquoted Foo becomes foo, while "Foo" keeps its capital.
std::string normalize_ident(const sql::Ident& ident) {
  if (ident.quote != 0) return ident.value;
  std::string out = ident.value;
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Tries Int64 first and accepts it only when the whole text is consumed. For 1.5 the integer parse
// stops at the point, and 9223372036854775808 is out of range, so both become doubles. The sign is
// put in front before parsing because -9223372036854775808 fits Int64 although its digits alone do
// not.
Result<Expr> number(const std::string& text, bool negative) {
  const std::string digits = negative ? "-" + text : text;
  std::int64_t i = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (ec == std::errc() && ptr == digits.data() + digits.size()) return lit(i);
  char* end = nullptr;
  const double d = std::strtod(digits.c_str(), &end);
  if (end == digits.c_str() + digits.size()) return lit(d);
  return std::unexpected(Error::plan(fmt::format("Cannot parse {} as a number", digits)));
}

Result<Operator> binary_operator(sql::BinaryOperator op) {
  using B = sql::BinaryOperator;
  switch (op) {
    case B::kPlus:
      return Operator::kPlus;
    case B::kMinus:
      return Operator::kMinus;
    case B::kMultiply:
      return Operator::kMultiply;
    case B::kDivide:
      return Operator::kDivide;
    case B::kModulo:
      return Operator::kModulo;
    case B::kStringConcat:
      return Operator::kStringConcat;
    case B::kGt:
      return Operator::kGt;
    case B::kLt:
      return Operator::kLt;
    case B::kGtEq:
      return Operator::kGtEq;
    case B::kLtEq:
      return Operator::kLtEq;
    case B::kEq:
      return Operator::kEq;
    case B::kNotEq:
      return Operator::kNotEq;
    case B::kAnd:
      return Operator::kAnd;
    case B::kOr:
      return Operator::kOr;
    default:
      return std::unexpected(
          Error::not_implemented(fmt::format("Unsupported SQL binary operator {}", symbol(op))));
  }
}

TestKind test_kind(sn::IsKind kind) {
  switch (kind) {
    case sn::IsKind::kTrue:
      return TestKind::kIsTrue;
    case sn::IsKind::kNotTrue:
      return TestKind::kIsNotTrue;
    case sn::IsKind::kFalse:
      return TestKind::kIsFalse;
    case sn::IsKind::kNotFalse:
      return TestKind::kIsNotFalse;
    case sn::IsKind::kNull:
      return TestKind::kIsNull;
    case sn::IsKind::kNotNull:
      return TestKind::kIsNotNull;
    case sn::IsKind::kUnknown:
      return TestKind::kIsUnknown;
    case sn::IsKind::kNotUnknown:
      return TestKind::kIsNotUnknown;
  }
  // Reached only for a value outside the enumerators above; leaving out a default case lets the
  // compiler warn when a new kind is not handled.
  return TestKind::kIsNull;
}

class Converter {
 public:
  Converter(const arrow::Schema& schema, const ContextProvider& provider, PlannerContext& context)
      : schema_(schema), provider_(provider), context_(context) {}

  // Counts the levels of the walk, parentheses included, and bounds the recursion so that deep
  // input gives a Plan error instead of exhausting the stack. The visit also passes the whole
  // expression, which lets overloads quote its SQL in their errors.
  Result<Expr> go(const sql::Expr& e) {
    if (++context_.depth > sql::kMaxExprDepth) {
      return std::unexpected(Error::plan("SQL expression nests too deeply"));
    }
    auto out = std::visit([&](const auto& n) { return this->node(n, e); }, e.node);
    --context_.depth;
    return out;
  }

 private:
  Result<Expr> column(const std::string& name, const std::string& shown) {
    // The check asks for all matches because the single-index lookup reports a duplicated name as
    // not found. A name that occurs twice therefore passes here.
    if (schema_.GetAllFieldIndices(name).empty()) {
      std::string valid;
      for (const auto& f : schema_.fields()) valid += (valid.empty() ? "" : ", ") + f->name();
      return std::unexpected(
          Error::schema(fmt::format("No field named {}. Valid fields are {}.", shown, valid)));
    }
    return col(name);
  }

  Result<Expr> node(const sn::Identifier& n, const sql::Expr&) {
    const std::string name = normalize_ident(n.ident);
    return column(name, name);
  }

  // Only the first part is checked against the schema; the rest become nested field accesses, so
  // a.b.c turns into get_field(get_field(a, b), c). If column a is missing, the error shows the
  // full dotted text.
  Result<Expr> node(const sn::CompoundIdentifier& n, const sql::Expr& e) {
    ZORV_ASSIGN_OR_RETURN(Expr out, column(normalize_ident(n.parts[0]), e.to_sql()));
    for (std::size_t i = 1; i < n.parts.size(); ++i)
      out = get_field(std::move(out), n.parts[i].value);
    return out;
  }

  Result<Expr> node(const sn::Literal& n, const sql::Expr& e) {
    using K = sql::Value::Kind;
    switch (n.value.kind) {
      case K::kNumber:
        return number(n.value.text, false);
      case K::kSingleQuotedString:
      case K::kDoubleQuotedString:
        return lit(n.value.text);
      case K::kBoolean:
        return lit(n.value.boolean);
      case K::kNull:
        return lit(null_scalar());
      default:
        return std::unexpected(Error::not_implemented("Unsupported Value " + e.to_sql()));
    }
  }

  // The text is not parsed here: DATE '2024-01-31' becomes a cast of the string literal to the
  // date type.
  Result<Expr> node(const sn::TypedString& n, const sql::Expr&) {
    ZORV_ASSIGN_OR_RETURN(auto type, sql_type_to_arrow(n.type));
    return cast(lit(n.value), std::move(type));
  }

  Result<Expr> node(const sn::BinaryOp& n, const sql::Expr&) {
    ZORV_ASSIGN_OR_RETURN(auto l, go(*n.left));
    // The operator is mapped between the operands, so an error in the left one is reported before
    // an unsupported operator, and that before an error in the right one.
    ZORV_ASSIGN_OR_RETURN(auto op, binary_operator(n.op));
    ZORV_ASSIGN_OR_RETURN(auto r, go(*n.right));
    return binary(std::move(l), op, std::move(r));
  }

  Result<Expr> node(const sn::UnaryOp& n, const sql::Expr& e) {
    // A minus directly before a number is folded into the literal, which keeps the smallest Int64
    // an integer. In -(5) the operand is a Nested node, so it becomes a negation of 5.
    if (n.op == sql::UnaryOperator::kMinus) {
      if (const auto* l = n.expr->as<sn::Literal>();
          l && l->value.kind == sql::Value::Kind::kNumber) {
        return number(l->value.text, true);
      }
      ZORV_ASSIGN_OR_RETURN(auto inner, go(*n.expr));
      return negative(std::move(inner));
    }
    ZORV_ASSIGN_OR_RETURN(auto inner, go(*n.expr));
    if (n.op == sql::UnaryOperator::kPlus) return inner;
    if (n.op == sql::UnaryOperator::kNot) return not_(std::move(inner));
    return std::unexpected(
        Error::not_implemented("Unsupported SQL unary operator in " + e.to_sql()));
  }

  // Parentheses leave no node behind, since the shape of the tree already holds the grouping.
  Result<Expr> node(const sn::Nested& n, const sql::Expr&) { return go(*n.expr); }

  Result<Expr> node(const sn::Is& n, const sql::Expr&) {
    ZORV_ASSIGN_OR_RETURN(auto inner, go(*n.expr));
    return test(test_kind(n.kind), std::move(inner));
  }

  Result<Expr> node(const sn::InList& n, const sql::Expr&) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(*n.expr));
    std::vector<Expr> list;
    for (const auto& item : n.list) {
      ZORV_ASSIGN_OR_RETURN(auto v, go(*item));
      list.push_back(std::move(v));
    }
    return in_list(std::move(e), std::move(list), n.negated);
  }

  Result<Expr> node(const sn::Between& n, const sql::Expr&) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(*n.expr));
    ZORV_ASSIGN_OR_RETURN(auto low, go(*n.low));
    ZORV_ASSIGN_OR_RETURN(auto high, go(*n.high));
    return between(std::move(e), n.negated, std::move(low), std::move(high));
  }

  Result<Expr> node(const sn::Like& n, const sql::Expr& e) {
    if (n.kind == sn::LikeKind::kSimilarTo) {
      return std::unexpected(Error::not_implemented("Unsupported SQL expression: " + e.to_sql()));
    }
    ZORV_ASSIGN_OR_RETURN(auto value, go(*n.expr));
    ZORV_ASSIGN_OR_RETURN(auto pattern, go(*n.pattern));
    std::optional<char32_t> escape;
    if (n.escape) {
      // The size is in bytes, so an empty escape and any character outside ASCII are refused.
      if (n.escape->size() != 1) {
        return std::unexpected(
            Error::plan("Invalid escape character in LIKE expression: " + *n.escape));
      }
      // Going through unsigned char prevents sign extension when char is signed.
      escape = static_cast<unsigned char>((*n.escape)[0]);
    }
    return like(n.negated, std::move(value), std::move(pattern), escape,
                n.kind == sn::LikeKind::kILike);
  }

  Result<Expr> node(const sn::Cast& n, const sql::Expr& e) {
    if (n.kind != sn::CastKind::kCast && n.kind != sn::CastKind::kDoubleColon) {
      return std::unexpected(Error::not_implemented("Unsupported SQL expression: " + e.to_sql()));
    }
    ZORV_ASSIGN_OR_RETURN(auto inner, go(*n.expr));
    ZORV_ASSIGN_OR_RETURN(auto type, sql_type_to_arrow(n.type));
    return cast(std::move(inner), std::move(type));
  }

  Result<Expr> node(const sn::Function& n, const sql::Expr& e);

  Result<Expr> node(const sn::InSubquery& n, const sql::Expr& e) {
    return subquery(*n.subquery, e);
  }
  Result<Expr> node(const sn::Exists& n, const sql::Expr& e) { return subquery(*n.subquery, e); }
  Result<Expr> node(const sn::Subquery& n, const sql::Expr& e) { return subquery(*n.query, e); }

  // A subquery reads tables: each is looked up with the provider, whose refusal is the error.
  Result<Expr> subquery(const sql::Query& q, const sql::Expr& e) {
    // The lookups only choose the error: a failed one is returned at once, otherwise the subquery
    // ends as NotImplemented. Derived tables have no name to look up and are skipped, and a query
    // without a plain select body is not searched.
    if (const sql::Select* s = q.select()) {
      for (const auto& from : s->from) {
        if (!from.relation.subquery) {
          ZORV_TRY(provider_.get_table(from.relation.name));
        }
        for (const auto& j : from.joins) {
          if (!j.relation.subquery) {
            ZORV_TRY(provider_.get_table(j.relation.name));
          }
        }
      }
    }
    return std::unexpected(Error::not_implemented("Unsupported SQL expression: " + e.to_sql()));
  }

  // Overload resolution prefers the non-template overloads, so this catches just the node types
  // without one. A new syntax node therefore compiles without changes here and is refused at run
  // time.
  template <typename T>
  Result<Expr> node(const T&, const sql::Expr& e) {
    return std::unexpected(Error::not_implemented("Unsupported SQL expression: " + e.to_sql()));
  }

  const arrow::Schema& schema_;
  const ContextProvider& provider_;
  PlannerContext& context_;
};

Result<Expr> Converter::node(const sn::Function& n, const sql::Expr& e) {
  if (n.name.parts.size() != 1 || n.distinct || n.filter) {
    return std::unexpected(Error::not_implemented("Unsupported function call: " + e.to_sql()));
  }
  const std::string name = normalize_ident(n.name.parts[0]);
  // Built-in functions win, so the provider cannot replace one by offering the same name.
  std::shared_ptr<const ScalarFunction> f = builtin_function(name);
  if (!f) f = provider_.get_function(name);
  if (!f) return std::unexpected(Error::plan(fmt::format("Invalid function '{}'", name)));
  std::vector<Expr> args;
  for (const auto& a : n.args) {
    if (a.name || a.kind != sn::FunctionArg::Kind::kExpr) {
      return std::unexpected(Error::not_implemented("Unsupported function argument " + a.to_sql()));
    }
    ZORV_ASSIGN_OR_RETURN(auto v, go(*a.expr));
    args.push_back(std::move(v));
  }
  const Signature& sig = f->signature();
  // The count is checked after the arguments are converted, so a bad argument is reported before a
  // wrong count. With limits 1 and 2, three arguments give "expects 1 to 2 arguments, got 3".
  if (args.size() < sig.min_args || args.size() > sig.max_args) {
    const std::string expected = sig.min_args == sig.max_args
                                     ? std::to_string(sig.min_args)
                                     : fmt::format("{} to {}", sig.min_args, sig.max_args);
    return std::unexpected(Error::plan(
        fmt::format("Function '{}' expects {} arguments, got {}", name, expected, args.size())));
  }
  // sig refers into the function object, so f is moved only after its last use.
  return call(std::move(f), std::move(args));
}

}  // namespace

// The depth continues from the value already in context, so calls sharing a context share one
// limit.
Result<Expr> sql_to_expr(const sql::Expr& expr, const arrow::Schema& schema,
                         const ContextProvider& provider, PlannerContext& context) {
  return Converter(schema, provider, context).go(expr);
}

}  // namespace platform::query
