/*
 * Turns a logical expression tree into an Arrow compute expression by recursion: go picks the
 * overload of node for the tree's root, which lowers the operands and wraps them in an Arrow call.
 * Much of the care goes into SQL's three-valued logic, through the Kleene functions and by giving
 * untyped nulls a type. The schema is used to check names and look up types, and some of the
 * functions met on the way are gathered in udfs_. The result is unbound; a user such as
 * simplify_under still has to bind it, and type mismatches may appear only then.
 */
#include "platform/query/lower.hpp"

#include <arrow/array/builder_base.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace platform::query {

namespace cp = arrow::compute;
using namespace expr_node;

namespace {

std::string field_names(const arrow::FieldVector& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i]->name();
  }
  return out;
}

Error no_field(const std::string& name, const arrow::FieldVector& valid) {
  return Error::schema(
      fmt::format("No field named {}. Valid fields are {}.", name, field_names(valid)));
}

// True just for the untyped null (Arrow's NA type); a null that already has a type, such as a
// boolean null, is left alone by typed.
bool is_null_literal(const cp::Expression& e) {
  const auto* d = e.literal();
  return d && d->is_scalar() && d->type()->id() == arrow::Type::NA;
}

// An untyped null where a boolean (or a text) is required becomes a null of that type.
cp::Expression typed(cp::Expression e, const DataTypePtr& type) {
  if (is_null_literal(e)) return cp::literal(arrow::MakeNullScalar(type));
  return e;
}

cp::Expression boolean(cp::Expression e) { return typed(std::move(e), arrow::boolean()); }

// Covers arithmetic as well as comparisons. The arithmetic names are Arrow's unchecked variants,
// so integer overflow in add, subtract or multiply wraps instead of failing.
const char* comparison_function(Operator op) {
  switch (op) {
    case Operator::kEq:
      return "equal";
    case Operator::kNotEq:
      return "not_equal";
    case Operator::kLt:
      return "less";
    case Operator::kLtEq:
      return "less_equal";
    case Operator::kGt:
      return "greater";
    case Operator::kGtEq:
      return "greater_equal";
    case Operator::kPlus:
      return "add";
    case Operator::kMinus:
      return "subtract";
    case Operator::kMultiply:
      return "multiply";
    case Operator::kDivide:
      return "divide";
    default:
      return "";
  }
}

// Translates a LIKE pattern with a custom escape character into Arrow's form, whose escape
// character is the backslash.
std::string arrow_pattern(std::string_view pattern, std::optional<char32_t> escape) {
  // Without an escape, or with the backslash itself, the pattern already has Arrow's form.
  if (!escape || *escape == '\\') return std::string(pattern);
  std::string out;
  for (std::size_t pos = 0; pos < pattern.size();) {
    const auto d = text::decode_utf8(pattern, pos);
    const std::string_view unit = pattern.substr(pos, d.length);
    pos += d.length;
    // An escape at the very end has nothing to escape and is copied as an ordinary character.
    // Working on decoded characters keeps a multi-byte escape or a multi-byte escaped character
    // whole.
    if (d.valid && d.value == *escape && pos < pattern.size()) {
      const auto n = text::decode_utf8(pattern, pos);
      out += '\\';
      out += pattern.substr(pos, n.length);
      pos += n.length;
    } else if (unit == "\\") {
      out += "\\\\";
    } else {
      out += unit;
    }
  }
  return out;
}

class Lowerer {
 public:
  explicit Lowerer(const arrow::Schema& schema) : schema_(schema) {}

  Result<cp::Expression> go(const Expr& e) {
    return std::visit([this](const auto& n) { return this->node(n); }, e.node());
  }

  // Empties the list, so it is to be called once, after go.
  std::vector<std::shared_ptr<const ScalarFunction>> take_udfs() { return std::move(udfs_); }

 private:
  Result<cp::Expression> node(const Column& n) {
    if (schema_.GetAllFieldIndices(n.name).empty()) {
      return std::unexpected(no_field(n.name, schema_.fields()));
    }
    return cp::field_ref(n.name);
  }

  Result<cp::Expression> node(const Literal& n) { return cp::literal(arrow::Datum(n.value)); }

  Result<cp::Expression> node(const GetField& n) {
    // Walks from the outermost access inwards, putting each name in front: for a.b.c the path
    // starts as {c} and becomes {b, c} when the base a is reached.
    std::vector<std::string> path{n.name};
    const Expr* base = &n.expr;
    while (const auto* g = base->as<GetField>()) {
      path.insert(path.begin(), g->name);
      base = &g->expr;
    }
    // An access path on a column becomes one nested reference. Filters and guarantees both pass
    // through here, so the same path gives the same reference in both.
    if (const auto* column = base->as<Column>()) {
      ZORV_TRY(node(*column));
      return nested_reference(column->name, path);
    }
    // The base is a computed value with no name to refer to, so the field is extracted from its
    // result.
    ZORV_ASSIGN_OR_RETURN(auto inner, go(n.expr));
    return cp::call("struct_field", {std::move(inner)},
                    cp::StructFieldOptions(arrow::FieldRef(n.name)));
  }

  Result<cp::Expression> nested_reference(const std::string& column,
                                          const std::vector<std::string>& path) {
    auto field = schema_.GetFieldByName(column);
    std::vector<arrow::FieldRef> refs{arrow::FieldRef(column)};
    std::string name = column;
    for (const auto& part : path) {
      // Grows into the full dotted path, so an error names the whole access up to the missing
      // part, while the valid names listed are those of the level where the search failed.
      name += "." + part;
      const auto& children = field->type()->fields();
      std::shared_ptr<arrow::Field> child;
      for (const auto& c : children) {
        if (c->name() == part) child = c;
      }
      if (!child) return std::unexpected(no_field(name, children));
      field = child;
      refs.emplace_back(part);
    }
    return cp::field_ref(arrow::FieldRef(std::move(refs)));
  }

  Result<cp::Expression> node(const Binary& n) {
    ZORV_ASSIGN_OR_RETURN(auto l, go(n.left));
    ZORV_ASSIGN_OR_RETURN(auto r, go(n.right));
    switch (n.op) {
      case Operator::kAnd:
        // Kleene logic gives false for null AND false, and true for null OR true; the plain Arrow
        // functions would give null.
        return cp::call("and_kleene", {boolean(l), boolean(r)});
      case Operator::kOr:
        return cp::call("or_kleene", {boolean(l), boolean(r)});
      case Operator::kModulo: {
        // The remainder is not a plain Arrow call by name; its function object builds the
        // expression and is recorded with the other functions.
        auto f = remainder_function();
        note_udf(f);
        return f->lower({std::move(l), std::move(r)});
      }
      case Operator::kStringConcat:
        // The last argument is the separator. Under Arrow's default options a null on either side
        // makes the result null.
        return cp::call("binary_join_element_wise",
                        {typed(l, arrow::utf8()), typed(r, arrow::utf8()), cp::literal("")});
      default:
        return cp::call(comparison_function(n.op), {std::move(l), std::move(r)});
    }
  }

  Result<cp::Expression> node(const Not& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    return cp::call("invert", {boolean(std::move(e))});
  }

  Result<cp::Expression> node(const Negative& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    return cp::call("negate", {std::move(e)});
  }

  Result<cp::Expression> node(const Test& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    switch (n.kind) {
      case TestKind::kIsNull:
      case TestKind::kIsUnknown:
        // NaN does not count as null here, which is why guarantee_expr has a separate term for it.
        return cp::is_null(std::move(e));
      case TestKind::kIsNotNull:
      case TestKind::kIsNotUnknown:
        return cp::is_valid(std::move(e));
      default:
        break;
    }
    e = boolean(std::move(e));
    // These tests must never yield null. For a null operand, IS TRUE is null AND false, which is
    // false, and IS NOT TRUE is null OR true, which is true.
    switch (n.kind) {
      case TestKind::kIsTrue:
        return cp::call("and_kleene", {e, cp::is_valid(e)});
      case TestKind::kIsFalse:
        return cp::call("and_kleene", {cp::call("invert", {e}), cp::is_valid(e)});
      case TestKind::kIsNotTrue:
        return cp::call("or_kleene", {cp::call("invert", {e}), cp::is_null(e)});
      // The one kind left is IS NOT FALSE: true for true and for null, false for false.
      default:
        return cp::call("or_kleene", {e, cp::is_null(e)});
    }
  }

  Result<cp::Expression> node(const Between& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    ZORV_ASSIGN_OR_RETURN(auto low, go(n.low));
    ZORV_ASSIGN_OR_RETURN(auto high, go(n.high));
    if (n.negated) {
      // A null bound need not make the result null: 9 NOT BETWEEN null AND 5 is null OR true,
      // which is true.
      return cp::call("or_kleene", {cp::less(e, std::move(low)), cp::greater(e, std::move(high))});
    }
    return cp::call("and_kleene",
                    {cp::greater_equal(e, std::move(low)), cp::less_equal(e, std::move(high))});
  }

  // The literal items as one array, when every item is a literal of one type (untyped nulls
  // taking that type).
  static Result<std::shared_ptr<arrow::Array>> value_set(const InList& n) {
    // Stays the null type until the first typed item sets it. The items 1, null, 2 give an array
    // of the type of 1 with a null in the middle.
    DataTypePtr type = arrow::null();
    for (const auto& item : n.list) {
      const ScalarPtr* v = item.literal();
      // A null array is not an error; it tells the caller to compare item by item. A list that
      // mixes types, such as int32 and int64, gets the same answer below.
      if (!v) return std::shared_ptr<arrow::Array>();
      const auto& t = (*v)->type;
      if (t->id() == arrow::Type::NA) continue;
      if (type->id() == arrow::Type::NA) type = t;
      if (!type->Equals(*t)) return std::shared_ptr<arrow::Array>();
    }
    std::unique_ptr<arrow::ArrayBuilder> builder;
    QUERY_ARROW_TRY(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
    for (const auto& item : n.list) {
      const ScalarPtr& v = *item.literal();
      if (v->type->id() == arrow::Type::NA) {
        QUERY_ARROW_TRY(builder->AppendNull());
      } else {
        QUERY_ARROW_TRY(builder->AppendScalar(*v));
      }
    }
    QUERY_ARROW_ASSIGN_OR_RETURN(auto array, builder->Finish());
    return array;
  }

  Result<cp::Expression> node(const InList& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    // Nothing is in an empty list: IN gives false and NOT IN gives true, even for a null operand.
    // The operand has been lowered first, so a bad column in it is still reported.
    if (n.list.empty()) return cp::literal(n.negated);
    ZORV_ASSIGN_OR_RETURN(auto set, value_set(n));
    if (set) {
      // INCONCLUSIVE follows SQL: 1 IN (1, null) is true, but 3 IN (1, null) is null, because the
      // null might be 3. Inverting leaves that null as it is.
      auto in = cp::call("is_in", {std::move(e)},
                         cp::SetLookupOptions(set, cp::SetLookupOptions::INCONCLUSIVE));
      return n.negated ? cp::call("invert", {std::move(in)}) : in;
    }
    // The list x IN (1, y) becomes x = 1 OR x = y; NOT IN joins inequalities with AND. The list is
    // not empty here, so the chain has a value at the end.
    std::optional<cp::Expression> chain;
    for (const auto& item : n.list) {
      ZORV_ASSIGN_OR_RETURN(auto v, go(item));
      auto cmp = n.negated ? cp::not_equal(e, std::move(v)) : cp::equal(e, std::move(v));
      if (!chain) {
        chain = std::move(cmp);
      } else {
        chain =
            cp::call(n.negated ? "and_kleene" : "or_kleene", {std::move(*chain), std::move(cmp)});
      }
    }
    return *chain;
  }

  Result<cp::Expression> node(const Like& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    const ScalarPtr* p = n.pattern.literal();
    // LIKE with a null pattern is null for every row, whether the null is untyped, as here, or a
    // typed string null, as below.
    if (p && (*p)->type->id() == arrow::Type::NA) {
      return cp::literal(arrow::MakeNullScalar(arrow::boolean()));
    }
    const bool text = p && ((*p)->type->id() == arrow::Type::STRING ||
                            (*p)->type->id() == arrow::Type::LARGE_STRING);
    if (!text || !(*p)->is_valid) {
      if (text) return cp::literal(arrow::MakeNullScalar(arrow::boolean()));
      return std::unexpected(Error::not_implemented("LIKE patterns must be literal strings, got " +
                                                    n.pattern.to_string()));
    }
    const auto view = static_cast<const arrow::BaseBinaryScalar&>(**p).view();
    // Arrow matches only plain strings; a dictionary-encoded operand is decoded first.
    auto bound = e.Bind(schema_);
    // Binding serves only to learn the operand's type. If it fails, the operand goes on unchanged
    // and no error is raised here.
    if (bound.ok() && bound->type()->id() == arrow::Type::DICTIONARY) {
      const auto& dict = static_cast<const arrow::DictionaryType&>(*bound->type());
      e = cp::call("cast", {e}, cp::CastOptions::Safe(dict.value_type()));
    }
    auto match =
        cp::call("match_like", {std::move(e)},
                 cp::MatchSubstringOptions(arrow_pattern(view, n.escape), n.case_insensitive));
    return n.negated ? cp::call("invert", {std::move(match)}) : match;
  }

  Result<cp::Expression> node(const Cast& n) {
    ZORV_ASSIGN_OR_RETURN(auto e, go(n.expr));
    // Safe options make a lossy conversion fail instead of altering the value, for example 300 to
    // int8 or 1.5 to an integer.
    return cp::call("cast", {std::move(e)}, cp::CastOptions::Safe(n.type));
  }

  Result<cp::Expression> node(const Call& n) {
    std::vector<cp::Expression> args;
    for (const auto& a : n.args) {
      ZORV_ASSIGN_OR_RETURN(auto lowered, go(a));
      args.push_back(std::move(lowered));
    }
    if (n.function->arrow_function()) note_udf(n.function);
    return n.function->lower(std::move(args));
  }

  void note_udf(const std::shared_ptr<const ScalarFunction>& f) {
    // Functions are told apart by name alone: the first one recorded under a name stays, and later
    // ones are not added.
    for (const auto& known : udfs_) {
      if (known->name() == f->name()) return;
    }
    udfs_.push_back(f);
  }

  // A reference, so the schema must outlive the Lowerer; lower keeps the Lowerer local to the
  // call.
  const arrow::Schema& schema_;
  std::vector<std::shared_ptr<const ScalarFunction>> udfs_;
};

}  // namespace

Result<Lowered> lower(const Expr& expr, const arrow::Schema& schema) {
  // Comes first because lowering a LIKE already binds an expression, which needs Arrow's functions
  // to be registered.
  ZORV_TRY(ensure_compute_initialized());
  Lowerer lowerer(schema);
  ZORV_ASSIGN_OR_RETURN(auto e, lowerer.go(expr));
  return Lowered{std::move(e), lowerer.take_udfs()};
}

}  // namespace platform::query
