// The reader of the reranking reply. The form the prompt's example shows, {"data": [...]}, is
// read strictly over nlohmann's SAX interface: the reply is checked as it is read, so a member
// given twice is seen (a DOM keeps only one of them) and a value of the wrong type is named as it
// comes. The form the prompt's words ask for, an object keyed by ids, is read when the strict
// form does not fit.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "nollo/llm_calls/rerank.hpp"

namespace nollo::llm_calls::rerank {
namespace {

using json = nlohmann::json;

enum class Where { kRerank, kData, kItem };
enum class Member { kNone, kData, kError, kId, kScore, kOther };

class RerankSax final : public nlohmann::json_sax<json> {
 public:
  explicit RerankSax(std::string_view text) : text_(text) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(fmt::format("boolean `{}`", value)); }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(fmt::format("invalid value: integer `{}`, expected i64", value));
    }
    return integer(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t value, const string_t& written) override {
    if (pending_ == Member::kScore && !skipping()) {
      item_.score = value;
      return consumed();
    }
    return scalar(fmt::format("floating point `{}`", written));
  }
  bool string(string_t& value) override {
    if (pending_ == Member::kError && !skipping()) {
      rerank_.error = value;
      return consumed();
    }
    return scalar("string");
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  bool start_object(std::size_t) override {
    if (skipping() || opens_ignored()) return enter_skip();
    if (stack_.empty() && !done_) return push(Where::kRerank);
    if (!stack_.empty() && stack_.back() == Where::kData) {
      seen_id_ = seen_score_ = false;
      item_ = {};
      return push(Where::kItem);
    }
    return fail(mismatch("map"));
  }
  bool key(string_t& name) override {
    if (skipping()) return true;
    if (stack_.back() == Where::kRerank) {
      if (name == "data") return claim(seen_data_, Member::kData, "data");
      if (name == "error") return claim(seen_error_, Member::kError, "error");
    } else {
      if (name == "id") return claim(seen_id_, Member::kId, "id");
      if (name == "score") return claim(seen_score_, Member::kScore, "score");
    }
    pending_ = Member::kOther;
    return true;
  }
  bool end_object() override {
    if (skipping()) return leave_skip();
    const Where where = stack_.back();
    stack_.pop_back();
    if (where == Where::kRerank) {
      if (!seen_data_) return fail("missing field `data`");
      if (!seen_error_) return fail("missing field `error`");
      done_ = true;
      return true;
    }
    if (!seen_id_) return fail("missing field `id`");
    if (!seen_score_) return fail("missing field `score`");
    rerank_.data.push_back(item_);
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping() || opens_ignored()) return enter_skip();
    if (!stack_.empty() && stack_.back() == Where::kRerank && pending_ == Member::kData) {
      pending_ = Member::kNone;
      return push(Where::kData);
    }
    return fail(mismatch("sequence"));
  }
  bool end_array() override {
    if (skipping()) return leave_skip();
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    if (!failure_)
      failure_ = fmt::format("{} at {}", syntax_message(error.what()), where(position));
    return false;
  }

  std::optional<std::string> failure() const { return failure_; }
  Rerank take() { return std::move(rerank_); }

 private:
  bool skipping() const { return skip_depth_ > 0; }
  // An object or array given as a member this reader ignores.
  bool opens_ignored() const {
    return !stack_.empty() && stack_.back() != Where::kData && pending_ == Member::kOther;
  }
  bool enter_skip() {
    ++skip_depth_;
    return true;
  }
  bool leave_skip() {
    if (--skip_depth_ == 0) pending_ = Member::kNone;
    return true;
  }
  bool push(Where where) {
    stack_.push_back(where);
    pending_ = Member::kNone;
    return true;
  }
  bool consumed() {
    pending_ = Member::kNone;
    return true;
  }
  bool claim(bool& seen, Member member, std::string_view name) {
    if (seen) return fail(fmt::format("duplicate field `{}`", name));
    seen = true;
    pending_ = member;
    return true;
  }
  bool integer(std::int64_t value) {
    if (!skipping() && pending_ == Member::kId) {
      item_.id = value;
      return consumed();
    }
    if (!skipping() && pending_ == Member::kScore) {
      item_.score = static_cast<double>(value);
      return consumed();
    }
    return scalar(fmt::format("integer `{}`", value));
  }
  // A scalar that is not the value the pending member takes: ignored inside ignored members,
  // a type error anywhere else.
  bool scalar(const std::string& what) {
    if (skipping() || pending_ == Member::kOther) return consumed();
    return fail(mismatch(what));
  }
  std::string mismatch(std::string_view what) const {
    return fmt::format("invalid type: {}, expected {}", what, expected());
  }
  std::string_view expected() const {
    if (stack_.empty()) return "struct Rerank";
    if (stack_.back() == Where::kData) return "struct DataItem";
    switch (pending_) {
      case Member::kData:
        return "a sequence";
      case Member::kError:
        return "a string";
      case Member::kId:
        return "i64";
      case Member::kScore:
        return "f64";
      default:
        return "a value";
    }
  }
  bool fail(std::string message) {
    if (!failure_) failure_ = std::move(message);
    return false;
  }
  // nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 3: x": the part
  // after the position, since the position is given as line and column here.
  static std::string syntax_message(std::string_view what) {
    const auto colon = what.find(": ");
    return std::string(colon == std::string_view::npos ? what : what.substr(colon + 2));
  }
  std::string where(std::size_t position) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fmt::format("line {} column {}", line, column);
  }

  std::string_view text_;
  std::vector<Where> stack_;
  Member pending_ = Member::kNone;
  int skip_depth_ = 0;
  bool done_ = false;
  bool seen_data_ = false, seen_error_ = false, seen_id_ = false, seen_score_ = false;
  DataItem item_;
  Rerank rerank_;
  std::optional<std::string> failure_;
};

// A member name that is a whole decimal 64-bit id.
std::optional<std::int64_t> id_of(std::string_view key) {
  std::int64_t id = 0;
  const char* end = key.data() + key.size();
  const auto [at, error] = std::from_chars(key.data(), end, id);
  if (key.empty() || error != std::errc() || at != end || key.front() == '+') return std::nullopt;
  return id;
}

// The form the prompt itself asks for: an object whose every member is an id (its name) and a
// score (a number), in reply order. Anything else is not this form.
std::optional<std::vector<DataItem>> read_keyed(std::string_view text) {
  const auto reply = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return std::nullopt;
  std::vector<DataItem> items;
  for (const auto& [key, value] : reply.items()) {
    const auto id = id_of(key);
    if (!id || !value.is_number()) return std::nullopt;
    items.push_back({*id, value.get<double>()});
  }
  return items;
}

}  // namespace

std::expected<Rerank, std::string> read_rerank(std::string_view text) {
  RerankSax sax(text);
  const bool read = json::sax_parse(text, &sax, json::input_format_t::json, /*strict=*/true);
  auto failure = sax.failure();
  if (!failure && !read) failure = "the reply is not a JSON object";
  if (!failure) return sax.take();
  if (auto keyed = read_keyed(text)) return Rerank{std::move(*keyed), {}};
  return std::unexpected(std::move(*failure));
}

}  // namespace nollo::llm_calls::rerank
