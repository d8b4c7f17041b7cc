// Field comparison and the texts that explain a difference.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "vrell_core/datatypes/field.hpp"

namespace vrell_core::datatypes::field {

namespace {

// Only loaded values can differ: a field made from an Arrow type has no dictionary yet, and one
// read from a file has its record before its values, yet both stand for the same column.
bool dictionaries_equal(const std::optional<Dictionary>& a, const std::optional<Dictionary>& b) {
  if (!a || !b || a->values == nullptr || b->values == nullptr) return true;
  return *a == *b;
}

// Compares names position by position, so [x, y] against [y, x] is false although both hold the
// same names. Two fields without children count as the same, so leaves add no child text in
// explain_differences.
bool same_child_names(const Field& a, const Field& b) {
  if (a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (a.children[i].name != b.children[i].name) return false;
  }
  return true;
}

// Names of `from`'s children that no child of `other` has, each once, in `from`'s order.
std::vector<std::string> names_missing_in(const Field& from, const Field& other) {
  std::vector<std::string> out;
  for (const auto& c : from.children) {
    // The search through out keeps a repeated name from being listed twice: children [a, a, b]
    // against a field with only b give [a].
    if (other.child(c.name) == nullptr && std::find(out.begin(), out.end(), c.name) == out.end()) {
      out.push_back(c.name);
    }
  }
  return out;
}

std::string join_names(const std::vector<Field>& fields) {
  // The views point into the fields' own name strings, which outlive this call; the joined result
  // is a separate string.
  std::vector<std::string_view> names;
  for (const auto& f : fields) names.emplace_back(f.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

bool Field::compare_with_options(const Field& expected, const CompareOptions& options) const {
  // The counts must agree before the loop below, which uses this field's indexes on
  // expected.children. Children are paired by position, not by name, so reordered members make the
  // fields differ.
  if (children.size() != expected.children.size()) return false;
  if (name != expected.name || logical_type != expected.logical_type ||
      nullable != expected.nullable) {
    return false;
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!children[i].compare_with_options(expected.children[i], options)) return false;
  }
  if (options.field_ids && id != expected.id) return false;
  if (options.dictionary && !dictionaries_equal(dictionary, expected.dictionary)) return false;
  if (options.metadata && metadata != expected.metadata) return false;
  return true;
}

std::vector<std::string> Field::explain_differences(const Field& expected,
                                                    const CompareOptions& options,
                                                    std::optional<std::string_view> path) const {
  // With path "s" and name "x" the full name is "s.x"; without a path it is the bare name. It is
  // also the path handed to the children, so deeper fields read "s.x.y".
  const std::string full = path ? fmt::format("{}.{}", *path, name) : name;
  const std::string expected_full =
      path ? fmt::format("{}.{}", *path, expected.name) : expected.name;
  std::vector<std::string> out;
  if (name != expected.name) {
    out.push_back(fmt::format("expected name '{}' but name was '{}'", expected_full, full));
  }
  if (options.field_ids && id != expected.id) {
    out.push_back(fmt::format("`{}` should have id {} but id was {}", full, expected.id, id));
  }
  if (logical_type != expected.logical_type) {
    out.push_back(fmt::format("`{}` should have type {} but type was {}", full,
                              expected.logical_type.text(), logical_type.text()));
  }
  if (nullable != expected.nullable) {
    out.push_back(fmt::format("`{}` should have nullable={} but nullable={}", full,
                              expected.nullable, nullable));
  }
  if (options.dictionary && !dictionaries_equal(dictionary, expected.dictionary)) {
    out.push_back(fmt::format("dictionary for `{}` did not match expected dictionary", full));
  }
  if (options.metadata && metadata != expected.metadata) {
    out.push_back(fmt::format("metadata for `{}` did not match expected metadata", full));
  }
  // Children are explained one by one only when their names agree in order; otherwise the same
  // index could pair unrelated fields. When the names disagree, a single text covers both child
  // lists and nothing below them is explained.
  if (same_child_names(*this, expected)) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto inner = children[i].explain_differences(expected.children[i], options, full);
      out.insert(out.end(), std::make_move_iterator(inner.begin()),
                 std::make_move_iterator(inner.end()));
    }
    return out;
  }
  const auto missing = names_missing_in(expected, *this);
  const auto unexpected = names_missing_in(*this, expected);
  // No name is absent on either side, so the lists differ in order or in how often a name repeats;
  // printing both lists in full shows which.
  if (missing.empty() && unexpected.empty()) {
    out.push_back(fmt::format("`{}` field order mismatch, expected [{}] but was [{}]", full,
                              join_names(expected.children), join_names(children)));
  } else {
    out.push_back(fmt::format("`{}` had mismatched children, missing=[{}] unexpected=[{}]", full,
                              fmt::join(missing, ", "), fmt::join(unexpected, ", ")));
  }
  return out;
}

std::optional<std::string> Field::explain_difference(const Field& expected,
                                                     const CompareOptions& options) const {
  auto texts = explain_differences(expected, options);
  // The list is empty exactly when compare_with_options is true for the same options: both check
  // the same properties, and a mismatch in child count or child names yields a child text.
  if (texts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace vrell_core::datatypes::field
