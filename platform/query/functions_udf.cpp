// The functions Arrow lacks: remainder (behind %) and regexp_match.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_nested.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/query/function.hpp"

namespace platform::query {

namespace cp = arrow::compute;

namespace {

class Remainder final : public UdfFunction {
 public:
  const std::string& name() const override { return name_; }
  const Signature& signature() const override { return signature_; }

  Result<DataTypePtr> return_type(const std::vector<DataTypePtr>& types) const override {
    // The quotient's type is also the remainder's, because multiplying and subtracting stay in the
    // common type: int32 and int64 give int64.
    return arrow_call_type("divide", types);
  }

  // a - trunc(a / b) * b, with Arrow's casts to the common type; integer division by zero is
  // Arrow's error, a float remainder by zero NaN.
  Result<arrow::Datum> invoke(const std::vector<arrow::Datum>& args) const override {
    // The result takes the sign of the dividend: for -7 and 3 the quotient is -2, the product -6
    // and the remainder -1.
    QUERY_ARROW_ASSIGN_OR_RETURN(auto q, cp::CallFunction("divide", {args[0], args[1]}));
    const auto& type = *q.type();
    // Integer division has truncated already, so just floats need trunc: 7.5 and 2 give 3.75, then
    // 3, then 6, and a remainder of 1.5. Other types, decimals among them, are refused.
    if (arrow::is_floating(type.id())) {
      QUERY_ARROW_ASSIGN_OR_RETURN(q, cp::CallFunction("trunc", {q}));
    } else if (!arrow::is_integer(type.id())) {
      return std::unexpected(Error::not_implemented(
          fmt::format("remainder is not supported for {} and {}", args[0].type()->ToString(),
                      args[1].type()->ToString())));
    }
    QUERY_ARROW_ASSIGN_OR_RETURN(auto product, cp::CallFunction("multiply", {q, args[1]}));
    QUERY_ARROW_ASSIGN_OR_RETURN(auto r, cp::CallFunction("subtract", {args[0], product}));
    return r;
  }

 private:
  std::string name_ = "remainder";
  Signature signature_{2, 2};
};

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// Turns flag letters into PCRE2 option bits. Letters combine in any order and repeats change
// nothing: "im" gives caseless plus multiline. UTF mode is set regardless, so patterns and texts
// are read as UTF-8.
Result<std::uint32_t> pattern_options(std::string_view flags) {
  std::uint32_t options = PCRE2_UTF;
  for (char f : flags) {
    switch (f) {
      case 'i':
        options |= PCRE2_CASELESS;
        break;
      case 'm':
        options |= PCRE2_MULTILINE;
        break;
      case 's':
        options |= PCRE2_DOTALL;
        break;
      case 'x':
        options |= PCRE2_EXTENDED;
        break;
      case 'g':
        return std::unexpected(
            Error::execution("regexp_match() does not support the \"global\" option"));
      default:
        return std::unexpected(
            Error::execution(fmt::format("regexp_match() does not support the flag '{}'", f)));
    }
  }
  return options;
}

Result<Code> compile(std::string_view pattern, std::string_view flags) {
  ZORV_ASSIGN_OR_RETURN(const std::uint32_t options, pattern_options(flags));
  int code = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed explicitly because a string_view need not end in a NUL. The result is
  // owned by Code at once, so it is freed on every path.
  Code compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                              &code, &offset, nullptr));
  if (!compiled) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof(message));
    return std::unexpected(
        Error::execution(fmt::format("Regular expression did not compile: {} at offset {}",
                                     reinterpret_cast<char*>(message), offset)));
  }
  return compiled;
}

// One argument, read row by row whether it is an array or a scalar.
class TextArg {
 public:
  // Exactly one of the two members is set when the datum is an array or a scalar, and at() relies
  // on that.
  explicit TextArg(const arrow::Datum& d)
      : scalar_(d.is_scalar() ? d.scalar() : nullptr), array_(d.is_array() ? d.make_array() : nullptr) {}

  // Returns nullopt for a null. The view points into the argument's own buffer, so it must not
  // outlive that data. For a scalar the row number is ignored, which repeats the value for each
  // row.
  std::optional<std::string_view> at(int64_t row) const {
    if (scalar_) {
      if (!scalar_->is_valid || scalar_->type->id() == arrow::Type::NA) return std::nullopt;
      return static_cast<const arrow::BaseBinaryScalar&>(*scalar_).view();
    }
    // An untyped null array is not a StringArray, so its type has to be tested before the casts
    // below.
    if (array_->type_id() == arrow::Type::NA || array_->IsNull(row)) return std::nullopt;
    // Large strings use 64-bit offsets and plain ones 32-bit, hence separate array classes.
    if (array_->type_id() == arrow::Type::LARGE_STRING) {
      return static_cast<const arrow::LargeStringArray&>(*array_).GetView(row);
    }
    return static_cast<const arrow::StringArray&>(*array_).GetView(row);
  }

 private:
  std::shared_ptr<arrow::Scalar> scalar_;
  std::shared_ptr<arrow::Array> array_;
};

class RegexpMatch final : public UdfFunction {
 public:
  const std::string& name() const override { return name_; }
  const Signature& signature() const override { return signature_; }

  Result<DataTypePtr> return_type(const std::vector<DataTypePtr>& types) const override {
    for (const auto& t : types) {
      const auto id = t->id();
      // Untyped nulls are accepted, and rows that contain them come out null.
      if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING && id != arrow::Type::NA) {
        return std::unexpected(Error::plan(fmt::format(
            "regexp_match only supports Utf8 and LargeUtf8 arguments, got {}", t->ToString())));
      }
    }
    // The text argument alone decides the width of the result strings; pattern and flags may be of
    // either width.
    const bool large = types[0]->id() == arrow::Type::LARGE_STRING;
    return arrow::list(arrow::field("item", large ? arrow::large_utf8() : arrow::utf8(), true));
  }

  Result<arrow::Datum> invoke(const std::vector<arrow::Datum>& args) const override {
    // Stays 1 when every argument is a scalar, so the row loop runs once. Otherwise the arrays
    // share one length and the last one seen supplies it.
    int64_t length = 1;
    bool all_scalar = true;
    for (const auto& a : args) {
      if (a.is_array()) {
        length = a.length();
        all_scalar = false;
      }
    }
    std::vector<DataTypePtr> types;
    for (const auto& a : args) types.push_back(a.type());
    ZORV_ASSIGN_OR_RETURN(auto out_type, return_type(types));
    const bool large = types[0]->id() == arrow::Type::LARGE_STRING;
    // The builder must match the type that return_type() declares, or the array would disagree
    // with the bound expression.
    ZORV_ASSIGN_OR_RETURN(auto array, large ? match_rows<arrow::LargeStringBuilder>(args, length)
                                            : match_rows<arrow::StringBuilder>(args, length));
    // The single row goes back as a scalar, which exec_udf then repeats to the batch length.
    if (all_scalar) {
      QUERY_ARROW_ASSIGN_OR_RETURN(auto s, array->GetScalar(0));
      return arrow::Datum(s);
    }
    return arrow::Datum(array);
  }

 private:
  template <typename Builder>
  Result<std::shared_ptr<arrow::Array>> match_rows(const std::vector<arrow::Datum>& args,
                                                   int64_t length) const {
    auto values = std::make_shared<Builder>();
    // The list builder shares `values`: list.Append() opens a new list, and strings appended to
    // `values` afterwards belong to it.
    arrow::ListBuilder list(arrow::default_memory_pool(), values);
    const TextArg text(args[0]);
    const TextArg pattern(args[1]);
    const std::optional<TextArg> flags =
        args.size() > 2 ? std::optional(TextArg(args[2])) : std::nullopt;
    // A scalar pattern (the usual case) is compiled once.
    std::optional<std::string> cached_key;
    Code code;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        nullptr, pcre2_match_data_free);
    for (int64_t row = 0; row < length; ++row) {
      const auto t = text.at(row);
      const auto p = pattern.at(row);
      // Omitted flags mean no flags, whereas a flags argument that is null makes the row null.
      const auto f = flags ? flags->at(row) : std::optional<std::string_view>("");
      if (!t || !p || !f) {
        QUERY_ARROW_TRY(list.AppendNull());
        continue;
      }
      // The NUL keeps pattern and flags apart: without it, pattern "ab" with flags "i" and pattern
      // "a" with flags "bi" would share a key.
      const std::string key = std::string(*p) + '\0' + std::string(*f);
      if (!cached_key || *cached_key != key) {
        // A pattern that fails to compile ends the whole call, not just its row. The key is stored
        // last, after code and match data both belong to the new pattern.
        ZORV_ASSIGN_OR_RETURN(code, compile(*p, *f));
        // Sized from the pattern, so there is room for the offsets of each of its groups.
        match.reset(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        cached_key = key;
      }
      const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(t->data()), t->size(), 0,
                                 0, match.get(), nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) {
        QUERY_ARROW_TRY(list.AppendNull());
        continue;
      }
      // Other negative codes are real failures, such as invalid UTF-8 or an exceeded match limit,
      // and must not pass for a missing match.
      if (rc < 0) {
        return std::unexpected(
            Error::execution(fmt::format("regexp_match failed with code {}", rc)));
      }
      QUERY_ARROW_TRY(list.Append());
      std::uint32_t groups = 0;
      pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
      // Pair 0 is the whole match, so it is used just when there are no groups.
      const std::uint32_t first = groups == 0 ? 0 : 1;
      for (std::uint32_t g = first; g <= groups; ++g) {
        // rc is one more than the highest group that matched. For (a)|(b) on "b", rc is 3 and
        // group 1 is unset, giving [null, "b"]; on "a", rc is 2, so group 2 is past the end,
        // giving ["a", null].
        if (static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET) {
          QUERY_ARROW_TRY(values->AppendNull());
        } else {
          // Each pair holds a start and an exclusive end, counted in bytes because code units are
          // 8 bits wide, which is what substr expects.
          QUERY_ARROW_TRY(values->Append(t->substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
        }
      }
    }
    std::shared_ptr<arrow::Array> out;
    QUERY_ARROW_TRY(list.Finish(&out));
    return out;
  }

  std::string name_ = "regexp_match";
  Signature signature_{2, 3};
};

}  // namespace

std::shared_ptr<const ScalarFunction> remainder_function() {
  // The static keeps one shared instance alive, so the plain pointer in its Arrow kernel stays
  // valid until static destruction.
  static const auto f = std::make_shared<const Remainder>();
  return f;
}

std::shared_ptr<const ScalarFunction> regexp_match_function() {
  static const auto f = std::make_shared<const RegexpMatch>();
  return f;
}

}  // namespace platform::query
