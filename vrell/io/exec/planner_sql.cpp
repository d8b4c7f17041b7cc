// Conversion of the SQL parser's expressions into logical expressions, node kind by node kind.

#include <arrow/array.h>
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "platform/query/sql_to_expr.hpp"
#include "platform/text/utf8.hpp"
#include "vrell/io/exec/planner_internal.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_query/expr.hpp"

namespace vrell::io::exec::planner {

namespace pq = platform::query;
namespace ps = platform::sql;
namespace sn = platform::sql::node;
using vrell_core::Error;

Error internal::unsupported(const ps::Expr& expr) {
  return Error::io(fmt::format("Expression '{}' is not supported SQL in vrell", expr.to_sql()));
}

namespace {

// Succeeds only if the whole text is an integer within the Int64 range. "12" gives 12; "1.5" stops
// at the point and "9223372036854775808" is one too large, so both give nothing and the callers go
// on to parse_f64.
std::optional<std::int64_t> parse_i64(std::string_view digits) {
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(const std::string& digits) {
  // strtod consumes nothing from an empty text, so the end check below would hold and the result
  // would be 0.
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) return std::nullopt;
  return v;
}

// Only the operators listed here have a logical counterpart in the planner; a further one needs
// its own case, or it ends in the default error.
Result<pq::Operator> map_operator(ps::BinaryOperator op) {
  using B = ps::BinaryOperator;
  switch (op) {
    case B::kPlus:
      return pq::Operator::kPlus;
    case B::kMinus:
      return pq::Operator::kMinus;
    case B::kMultiply:
      return pq::Operator::kMultiply;
    case B::kDivide:
      return pq::Operator::kDivide;
    case B::kModulo:
      return pq::Operator::kModulo;
    case B::kStringConcat:
      return pq::Operator::kStringConcat;
    case B::kGt:
      return pq::Operator::kGt;
    case B::kLt:
      return pq::Operator::kLt;
    case B::kGtEq:
      return pq::Operator::kGtEq;
    case B::kLtEq:
      return pq::Operator::kLtEq;
    case B::kEq:
      return pq::Operator::kEq;
    case B::kNotEq:
      return pq::Operator::kNotEq;
    case B::kAnd:
      return pq::Operator::kAnd;
    case B::kOr:
      return pq::Operator::kOr;
    default:
      return std::unexpected(
          Error::io(fmt::format("Operator {} is not supported", ps::symbol(op))));
  }
}

std::optional<pq::TestKind> test_kind(sn::IsKind kind) {
  switch (kind) {
    case sn::IsKind::kTrue:
      return pq::TestKind::kIsTrue;
    case sn::IsKind::kNotTrue:
      return pq::TestKind::kIsNotTrue;
    case sn::IsKind::kFalse:
      return pq::TestKind::kIsFalse;
    case sn::IsKind::kNotFalse:
      return pq::TestKind::kIsNotFalse;
    case sn::IsKind::kNull:
      return pq::TestKind::kIsNull;
    case sn::IsKind::kNotNull:
      return pq::TestKind::kIsNotNull;
    default:
      return std::nullopt;  // IS [NOT] UNKNOWN
  }
}

// Converts one node kind at a time; parentheses are unwrapped in a loop.
class Converter {
 public:
  // Keeps a reference, so the planner must outlive the converter; parse_sql_expr meets this by
  // using a temporary converter within one call.
  explicit Converter(const Planner& planner) : planner_(planner) {}

  // Strips outer parentheses, then picks the node overload for the kind found. The overloads call
  // go again for their operands, directly or through the planner's public methods, so the tree is
  // converted recursively.
  Result<Expr> go(const ps::Expr& input) {
    const ps::Expr* e = &input;
    while (const auto* nested = e->as<sn::Nested>()) e = nested->expr.get();
    // Passes the unwrapped expression along, so an error for ((x)) quotes x without the
    // parentheses.
    return std::visit([&](const auto& n) { return this->node(n, *e); }, e->node);
  }

 private:
  Result<Expr> node(const sn::Identifier& n, const ps::Expr&) {
    // A double-quoted name is read as text, not as a column: name = "x" compares the column name
    // with the text x.
    if (n.ident.quote == '"') return pq::lit(n.ident.value);
    return pq::col(pq::normalize_ident(n.ident));
  }

  Result<Expr> node(const sn::CompoundIdentifier& n, const ps::Expr&) {
    // Needs at least one part. The first names the column and each later one wraps the result so
    // far, so a.b.c becomes field c of field b of column a.
    Expr out = pq::col(pq::normalize_ident(ps::Ident{n.parts[0].value, 0}));
    for (std::size_t i = 1; i < n.parts.size(); ++i)
      out = pq::get_field(std::move(out), n.parts[i].value);
    return out;
  }

  Result<Expr> node(const sn::Is& n, const ps::Expr& e) {
    const auto kind = test_kind(n.kind);
    // Tested before the operand is converted, so the error quotes the whole IS expression rather
    // than something inside it.
    if (!kind) return std::unexpected(internal::unsupported(e));
    VRELL_ASSIGN_OR_RETURN(auto operand, go(*n.expr));
    return pq::test(*kind, std::move(operand));
  }

  Result<Expr> node(const sn::InList& n, const ps::Expr&) {
    VRELL_ASSIGN_OR_RETURN(auto operand, go(*n.expr));
    std::vector<Expr> list;
    // Items go through the full conversion, so a list may hold any supported expression and not
    // just literals; the first item that fails ends the conversion.
    for (const auto& item : n.list) {
      VRELL_ASSIGN_OR_RETURN(auto v, go(*item));
      list.push_back(std::move(v));
    }
    return pq::in_list(std::move(operand), std::move(list), n.negated);
  }

  Result<Expr> node(const sn::BinaryOp& n, const ps::Expr&) {
    return planner_.binary_expr(*n.left, n.op, *n.right);
  }

  Result<Expr> node(const sn::Like& n, const ps::Expr& e) {
    if (n.kind == sn::LikeKind::kSimilarTo) return std::unexpected(internal::unsupported(e));
    VRELL_ASSIGN_OR_RETURN(auto operand, go(*n.expr));
    VRELL_ASSIGN_OR_RETURN(auto pattern, go(*n.pattern));
    std::optional<char32_t> escape;
    if (n.escape) {
      const auto d =
          n.escape->empty() ? platform::text::Decoded{} : platform::text::decode_utf8(*n.escape, 0);
      // The first decoded character must cover the whole text, which limits the escape to one
      // character. '!' passes; '!!' fails, as the character takes one byte of two. Lengths count
      // bytes, so a two-byte character such as 'é' passes.
      if (!d.valid || d.length != n.escape->size()) {
        return std::unexpected(
            Error::io(fmt::format("Invalid escape character in LIKE expression: '{}'", *n.escape)));
      }
      escape = d.value;
    }
    return pq::like(n.negated, std::move(operand), std::move(pattern), escape,
                    n.kind == sn::LikeKind::kILike);
  }

  Result<Expr> node(const sn::UnaryOp& n, const ps::Expr&) {
    return planner_.unary_expr(n.op, *n.expr);
  }

  Result<Expr> node(const sn::Cast& n, const ps::Expr& e) {
    // Only CAST(x AS t) and x::t are converted. Other kinds are refused rather than treated as a
    // plain cast, which could behave differently when a value does not convert.
    if (n.kind != sn::CastKind::kCast && n.kind != sn::CastKind::kDoubleColon) {
      return std::unexpected(internal::unsupported(e));
    }
    VRELL_ASSIGN_OR_RETURN(auto operand, go(*n.expr));
    VRELL_ASSIGN_OR_RETURN(auto type, planner_.parse_type(n.type));
    return pq::cast(std::move(operand), std::move(type));
  }

  Result<Expr> node(const sn::Literal& n, const ps::Expr&) { return planner_.value(n.value); }

  Result<Expr> node(const sn::TypedString& n, const ps::Expr&) {
    VRELL_ASSIGN_OR_RETURN(auto type, planner_.parse_type(n.type));
    // DATE '2024-01-31' becomes a cast of a text literal to date32. The text is not checked here,
    // so a malformed one does not fail at this step.
    return pq::cast(pq::lit(n.value), std::move(type));
  }

  Result<Expr> node(const sn::Function&, const ps::Expr& e) { return planner_.parse_function(e); }

  Result<Expr> node(const sn::Array& n, const ps::Expr&) { return array_literal(n.items); }

  // Overload resolution prefers the non-template functions above for their own node kinds, so this
  // template catches the rest. A new kind in the parser's tree is therefore refused until it gets
  // an overload.
  template <typename T>
  Result<Expr> node(const T&, const ps::Expr& e) {
    return std::unexpected(internal::unsupported(e));
  }

  Result<Expr> array_literal(const std::vector<ps::ExprPtr>& items);

  const Planner& planner_;
};

// Builds one list literal in three steps: collect the item scalars, bring them to one element
// type, then wrap them in a list array of length one and take its only entry.
Result<Expr> Converter::array_literal(const std::vector<ps::ExprPtr>& items) {
  std::vector<pq::ScalarPtr> values;
  for (const auto& item : items) {
    // The item itself must be a literal node; parentheses are not unwrapped here, so a
    // parenthesised item or a nested array is refused.
    const auto* literal = item->as<sn::Literal>();
    if (!literal)
      return std::unexpected(Error::io("Only arrays of literals are supported in vrell."));
    VRELL_ASSIGN_OR_RETURN(auto v, planner_.value(literal->value));
    const pq::ScalarPtr* scalar = v.literal();
    if (!scalar) return std::unexpected(Error::internal("Expected a literal value in array."));
    values.push_back(*scalar);
  }
  // The first item sets the element type and later ones must convert to it: in [1.5, 2] the 2 has
  // to become a Float64. An empty array has no item to ask and gets the null type.
  std::shared_ptr<arrow::DataType> element = values.empty() ? arrow::null() : values[0]->type;
  arrow::ArrayVector arrays;
  for (auto& v : values) {
    // An untyped null takes the element type, so that [1, NULL] is a list of Int64.
    if (v->type->id() == arrow::Type::NA && element->id() != arrow::Type::NA) {
      v = arrow::MakeNullScalar(element);
    }
    if (!v->type->Equals(*element)) {
      auto converted = vrell_query::expr::safe_coerce_scalar(v, *element);
      if (!converted) {
        return std::unexpected(Error::io(
            fmt::format("Array expressions must have a consistent datatype. Expected: {}, got: {}",
                        vrell_io::type_text(*element), vrell_io::type_text(*v->type))));
      }
      v = std::move(*converted);
    }
    // Each scalar becomes an array of length one. All have the element type by now, which
    // Concatenate requires of its inputs.
    auto one = arrow::MakeArrayFromScalar(*v, 1);
    if (!one.ok()) return std::unexpected(Error::io(pq::from_status(one.status()).to_string()));
    arrays.push_back(*one);
  }
  std::shared_ptr<arrow::Array> flat;
  // Concatenate rejects an empty input, so [] gets its zero-length values array directly, in the
  // null type chosen above.
  if (arrays.empty()) {
    flat = std::make_shared<arrow::NullArray>(0);
  } else {
    VRELL_ARROW_ASSIGN_OR_RETURN(flat, arrow::Concatenate(arrays));
  }
  auto type = arrow::list(arrow::field("item", element, /*nullable=*/true));
  // Two offsets describe a single list spanning all values: [1, 2, 3] gives {0, 3}. Entry 0 of the
  // resulting array is the whole literal.
  auto offsets = std::make_shared<arrow::Int32Array>(
      2, arrow::Buffer::FromVector(std::vector<int32_t>{0, static_cast<int32_t>(flat->length())}));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list, arrow::ListArray::FromArrays(type, *offsets, *flat));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto scalar, list->GetScalar(0));
  return pq::lit(std::move(scalar));
}

}  // namespace

Result<Expr> Planner::parse_sql_expr(const ps::Expr& expr) const {
  return Converter(*this).go(expr);
}

// Conversion runs left operand, operator, right operand, and the first failure is returned. An
// unsupported operator is thus reported ahead of a problem in the right operand, but after one in
// the left.
Result<Expr> Planner::binary_expr(const ps::Expr& left, ps::BinaryOperator op,
                                  const ps::Expr& right) const {
  VRELL_ASSIGN_OR_RETURN(auto l, parse_sql_expr(left));
  VRELL_ASSIGN_OR_RETURN(auto mapped, map_operator(op));
  VRELL_ASSIGN_OR_RETURN(auto r, parse_sql_expr(right));
  return pq::binary(std::move(l), mapped, std::move(r));
}

Result<Expr> Planner::unary_expr(ps::UnaryOperator op, const ps::Expr& operand) const {
  switch (op) {
    case ps::UnaryOperator::kNot:
    case ps::UnaryOperator::kBitwiseNot: {
      VRELL_ASSIGN_OR_RETURN(auto e, parse_sql_expr(operand));
      return pq::not_(std::move(e));
    }
    case ps::UnaryOperator::kMinus: {
      // A minus directly before a number is folded into the literal, so -5 is the Int64 literal -5
      // and not a negation of 5. In -(5) the operand is a parenthesised node, so it takes the
      // general path below.
      const auto* literal = operand.as<sn::Literal>();
      if (literal && literal->value.kind == ps::Value::Kind::kNumber) {
        const std::string& digits = literal->value.text;
        // Unsigned digits that fit Int64 are at most 9223372036854775807, so the negation cannot
        // overflow. Larger ones fall through and become a Float64.
        if (auto i = parse_i64(digits)) return pq::lit(static_cast<std::int64_t>(-*i));
        if (auto f = parse_f64(digits)) return pq::lit(-*f);
        return std::unexpected(Error::io(fmt::format(
            "negative operator can be only applied to integer and float operands, got: {}",
            digits)));
      }
      VRELL_ASSIGN_OR_RETURN(auto e, parse_sql_expr(operand));
      return pq::negative(std::move(e));
    }
    default:
      return std::unexpected(
          Error::io(fmt::format("Unary operator '{}' is not supported", ps::debug_name(op))));
  }
}

Result<Expr> Planner::value(const ps::Value& value) const {
  using K = ps::Value::Kind;
  switch (value.kind) {
    case K::kNumber:
      // The integer reading is tried first, so 10 becomes an Int64, while 1.5, 1e3 and integers
      // beyond the Int64 range become Float64.
      if (auto i = parse_i64(value.text)) return pq::lit(*i);
      if (auto f = parse_f64(value.text)) return pq::lit(*f);
      return std::unexpected(
          Error::io(fmt::format("'{}' is not supported number value.", value.text)));
    case K::kSingleQuotedString:
    case K::kDoubleQuotedString:
      return pq::lit(value.text);
    case K::kBoolean:
      return pq::lit(value.boolean);
    case K::kNull:
      // The null carries no type of its own; array_literal depends on this to recognise it and
      // give it the element type.
      return pq::lit(pq::null_scalar());
    default:
      return std::unexpected(Error::io(fmt::format(
          "Literal {} is not supported in vrell: escaped, byte, raw, national, hexadecimal and "
          "dollar-quoted strings and placeholders are not supported",
          value.to_sql())));
  }
}

}  // namespace vrell::io::exec::planner
