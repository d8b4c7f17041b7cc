/*
 * Turns a scalar query into a filter expression, plan text and debug text, and compares queries.
 * Each conversion visits the stored variant with a local visitor that has one overload per
 * alternative, so a new alternative needs an overload in each of them. Range handling sits in
 * file-local helpers, where the expression and the plan text choose their operators through
 * parallel functions that must stay in step. Flattening a query into its list of values serves
 * both the null check and the comparison of queries other than ranges.
 */
#include "vrell_index/scalar/query.hpp"

#include <fmt/format.h>

#include "platform/query/scalar.hpp"

namespace vrell_index::scalar {

namespace pq = platform::query;

namespace {

// Two absent pointers are equal and an absent one never equals a present one; the test also keeps
// the dereference below valid. Otherwise Arrow compares type and value, so Int32(5) and Int64(5)
// differ.
bool same_value(const ScalarPtr& a, const ScalarPtr& b) {
  if (!a || !b) return a == b;
  return a->Equals(*b);
}

// An absent pointer is not a null value here. Only a scalar with is_valid false counts, which
// covers typed nulls and arrow::NullScalar alike.
bool is_null_value(const ScalarPtr& v) { return v && !v->is_valid; }

std::string debug_value(const ScalarPtr& v) { return v ? pq::display_scalar(*v) : "None"; }

// Requires a scalar behind the pointer, unlike debug_value, which prints "None" for an absent one.
std::string text(const ScalarPtr& v) { return pq::display_value(*v); }

// The comparison a bound makes with the column: the lower bound as >= or >, the upper as <= or <.
pq::Operator lower_op(const Bound& b) {
  return b.kind == Bound::Kind::kIncluded ? pq::Operator::kGtEq : pq::Operator::kGt;
}
pq::Operator upper_op(const Bound& b) {
  return b.kind == Bound::Kind::kIncluded ? pq::Operator::kLtEq : pq::Operator::kLt;
}
// Spells the operators that lower_op and upper_op choose. The spaces belong to the text, since
// range_text joins the pieces without adding any.
const char* lower_text(const Bound& b) { return b.kind == Bound::Kind::kIncluded ? " >= " : " > "; }
const char* upper_text(const Bound& b) { return b.kind == Bound::Kind::kIncluded ? " <= " : " < "; }

pq::Expr range_expr(const ScalarQuery::Range& r, const pq::Expr& column) {
  const bool has_lower = !r.lower.is_unbounded();
  const bool has_upper = !r.upper.is_unbounded();
  // BETWEEN includes both ends, so it fits only two included bounds. Included(1) with Included(9)
  // takes this branch; Included(1) with Excluded(9) falls through to x >= 1 and x < 9.
  if (has_lower && has_upper && r.lower.kind == Bound::Kind::kIncluded &&
      r.upper.kind == Bound::Kind::kIncluded) {
    return pq::between(column, /*negated=*/false, pq::lit(r.lower.value), pq::lit(r.upper.value));
  }
  if (has_lower && has_upper) {
    return pq::and_(pq::binary(column, lower_op(r.lower), pq::lit(r.lower.value)),
                    pq::binary(column, upper_op(r.upper), pq::lit(r.upper.value)));
  }
  if (has_lower) return pq::binary(column, lower_op(r.lower), pq::lit(r.lower.value));
  if (has_upper) return pq::binary(column, upper_op(r.upper), pq::lit(r.upper.value));
  // With no bound the filter is constant, so it also keeps rows whose column is null, which a
  // comparison would drop.
  return pq::lit(true);
}

std::string range_text(const ScalarQuery::Range& r, std::string_view column) {
  const bool has_lower = !r.lower.is_unbounded();
  const bool has_upper = !r.upper.is_unbounded();
  std::string out;
  if (has_lower) out = fmt::format("{}{}{}", column, lower_text(r.lower), text(r.lower.value));
  if (has_lower && has_upper) out += " && ";
  if (has_upper) out += fmt::format("{}{}{}", column, upper_text(r.upper), text(r.upper.value));
  // A present bound always writes at least its operator, so the text is empty only when both ends
  // are unbounded.
  return out.empty() ? "true" : out;
}

}  // namespace

std::string Bound::debug() const {
  switch (kind) {
    case Kind::kIncluded:
      return "Included(" + debug_value(value) + ")";
    case Kind::kExcluded:
      return "Excluded(" + debug_value(value) + ")";
    case Kind::kUnbounded:
      break;
  }
  return "Unbounded";
}

// The value is ignored for unbounded ends: two of them are equal whatever their value pointers
// hold.
bool Bound::operator==(const Bound& other) const {
  return kind == other.kind && (is_unbounded() || same_value(value, other.value));
}

// Unbounded ends add no entry, so a range yields zero to two values: Range(Unbounded, Excluded(9))
// gives just [9]. The result no longer tells which end a value came from or whether it was
// included.
std::vector<ScalarPtr> ScalarQuery::values() const {
  struct Visitor {
    std::vector<ScalarPtr> operator()(const Range& r) const {
      std::vector<ScalarPtr> out;
      if (!r.lower.is_unbounded()) out.push_back(r.lower.value);
      if (!r.upper.is_unbounded()) out.push_back(r.upper.value);
      return out;
    }
    std::vector<ScalarPtr> operator()(const IsIn& q) const { return q.values; }
    std::vector<ScalarPtr> operator()(const Equals& q) const { return {q.value}; }
    std::vector<ScalarPtr> operator()(const IsNull&) const { return {}; }
  };
  return std::visit(Visitor{}, v_);
}

// IsNull holds no values, so it returns false here although it selects null rows.
bool ScalarQuery::holds_null() const {
  for (const auto& v : values()) {
    if (is_null_value(v)) return true;
  }
  return false;
}

pq::Expr ScalarQuery::to_expr(std::string column) const {
  const pq::Expr col = pq::col(std::move(column));
  struct Visitor {
    const pq::Expr& col;
    pq::Expr operator()(const Range& r) const { return range_expr(r, col); }
    pq::Expr operator()(const IsIn& q) const {
      std::vector<pq::Expr> list;
      list.reserve(q.values.size());
      for (const auto& v : q.values) list.push_back(pq::lit(v));
      return pq::in_list(col, std::move(list), /*negated=*/false);
    }
    pq::Expr operator()(const Equals& q) const {
      return pq::binary(col, pq::Operator::kEq, pq::lit(q.value));
    }
    pq::Expr operator()(const IsNull&) const { return pq::test(pq::TestKind::kIsNull, col); }
  };
  // The visitor keeps a reference to the local column expression, which is valid because the visit
  // ends before this function returns.
  return std::visit(Visitor{col}, v_);
}

std::string ScalarQuery::fmt_with_col(std::string_view column) const {
  struct Visitor {
    std::string_view col;
    std::string operator()(const Range& r) const { return range_text(r, col); }
    std::string operator()(const IsIn& q) const {
      std::string out = fmt::format("{} IN [", col);
      for (std::size_t i = 0; i < q.values.size(); ++i) {
        if (i > 0) out += ",";
        out += text(q.values[i]);
      }
      return out + "]";
    }
    std::string operator()(const Equals& q) const {
      return fmt::format("{} = {}", col, text(q.value));
    }
    std::string operator()(const IsNull&) const { return fmt::format("{} IS NULL", col); }
  };
  return std::visit(Visitor{column}, v_);
}

std::string ScalarQuery::debug() const {
  struct Visitor {
    std::string operator()(const Range& r) const {
      return fmt::format("Range({}, {})", r.lower.debug(), r.upper.debug());
    }
    std::string operator()(const IsIn& q) const {
      std::string out = "IsIn([";
      for (std::size_t i = 0; i < q.values.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_value(q.values[i]);
      }
      return out + "])";
    }
    std::string operator()(const Equals& q) const { return "Equals(" + debug_value(q.value) + ")"; }
    std::string operator()(const IsNull&) const { return "IsNull"; }
  };
  return std::visit(Visitor{}, v_);
}

bool ScalarQuery::operator==(const ScalarQuery& other) const {
  if (v_.index() != other.v_.index()) return false;
  // Ranges are compared bound by bound because values() loses the kind and side: x >= 1, x > 1 and
  // x <= 1 all flatten to [1].
  if (const auto* r = as<Range>()) {
    const auto* o = other.as<Range>();
    return r->lower == o->lower && r->upper == o->upper;
  }
  // The order and repeats of a list count, so IsIn [1, 2] differs from IsIn [2, 1]. Two IsNull
  // queries compare two empty lists and are equal.
  const auto a = values();
  const auto b = other.values();
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace vrell_index::scalar
