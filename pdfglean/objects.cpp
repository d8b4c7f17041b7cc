/*
 * Reads typed values out of PDF dictionaries and arrays, with the look-ups built in layers. At the
 * bottom, follow resolves a reference and as_num converts a number. The opt_ functions put a
 * container check on top and turn every failure into an empty result, while most get_ functions
 * without opt_ go through required and keep the failure's text. No state is held between calls,
 * and returned pointers refer to objects owned elsewhere.
 */
#include "pdfglean/objects.hpp"

#include "pdfglean/text_string.hpp"

namespace pdfglean {

using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;

// Reals are stored as float, so widening keeps the float's rounding: 0.1 comes out as about
// 0.100000001. Integers beyond 2^53 may lose their low digits in a double.
Lookup<double> as_num(const Object& obj) {
  if (const int64_t* i = obj.if_integer()) return static_cast<double>(*i);
  if (const float* r = obj.if_real()) return static_cast<double>(*r);
  return std::unexpected(std::string("not a number"));
}

// A direct object comes back as the address of the argument itself, so the caller must not pass a
// temporary and keep the result.
Lookup<const Object*> follow(const Document& doc, const Object& obj) {
  if (obj.if_reference() == nullptr) return &obj;
  auto target = doc.dereference(obj);
  if (!target) return std::unexpected(std::string("missing object reference"));
  return target->second;
}

// Has three outcomes: an object, a successful null for a missing key, and an error for a reference
// that does not resolve. Callers must test for both the error and the null before using the
// pointer.
Lookup<const Object*> maybe_get_obj(const Document& doc, const Dictionary& dict,
                                    std::string_view key) {
  const Object* value = dict.find(key);
  if (value == nullptr) return nullptr;
  return follow(doc, *value);
}

namespace {

// Folds an unresolvable reference into null, which is why the opt_ functions cannot tell a broken
// reference from a value of the wrong kind.
const Object* follow_or_null(const Document& doc, const Object& obj) {
  auto r = follow(doc, obj);
  return r ? *r : nullptr;
}

template <std::size_t N>
std::optional<std::array<double, N>> fixed_floats(const Document& doc, const Object& obj) {
  const Object* target = follow_or_null(doc, obj);
  const pdfweave::Array* arr = target ? target->if_array() : nullptr;
  // Longer arrays are accepted and their tail ignored: with N = 4, six numbers give the first
  // four, while three give no result.
  if (arr == nullptr || arr->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    // Elements are not followed, so a single reference or other non-number inside the array
    // rejects it whole.
    auto v = as_num((*arr)[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

}  // namespace

const Dictionary* opt_dict(const Document& doc, const Object& obj) {
  const Object* target = follow_or_null(doc, obj);
  return target ? target->if_dict() : nullptr;
}

// An empty array gives an empty vector, which differs from the nullopt returned for a value that
// is not an array.
std::optional<std::vector<double>> opt_floats(const Document& doc, const Object& obj) {
  const Object* target = follow_or_null(doc, obj);
  const pdfweave::Array* arr = target ? target->if_array() : nullptr;
  if (arr == nullptr) return std::nullopt;
  std::vector<double> out;
  out.reserve(arr->size());
  for (const Object& e : *arr) {
    auto v = as_num(e);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::vector<const Object*>> opt_objects(const Document& doc, const Object& obj) {
  const Object* target = follow_or_null(doc, obj);
  const pdfweave::Array* arr = target ? target->if_array() : nullptr;
  if (arr == nullptr) return std::nullopt;
  std::vector<const Object*> out;
  out.reserve(arr->size());
  for (const Object& e : *arr) {
    // Dropping an element shifts those after it: for [a, broken, c] the result has size 2 and c
    // sits at index 1. Positions therefore need not match the source array.
    if (const Object* resolved = follow_or_null(doc, e)) out.push_back(resolved);
  }
  return out;
}

std::optional<std::array<double, 4>> opt_four_floats(const Document& doc, const Object& obj) {
  return fixed_floats<4>(doc, obj);
}

std::optional<std::array<double, 3>> opt_three_floats(const Document& doc, const Object& obj) {
  return fixed_floats<3>(doc, obj);
}

const Dictionary* get_opt_dict(const Document& doc, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.find(key);
  return value ? opt_dict(doc, *value) : nullptr;
}

std::optional<std::vector<double>> get_opt_floats(const Document& doc, const Dictionary& dict,
                                                  std::string_view key) {
  const Object* value = dict.find(key);
  return value ? opt_floats(doc, *value) : std::nullopt;
}

std::optional<std::array<double, 3>> get_opt_three_floats(const Document& doc,
                                                          const Dictionary& dict,
                                                          std::string_view key) {
  const Object* value = dict.find(key);
  return value ? opt_three_floats(doc, *value) : std::nullopt;
}

std::optional<std::array<double, 4>> get_opt_four_floats(const Document& doc,
                                                         const Dictionary& dict,
                                                         std::string_view key) {
  const Object* value = dict.find(key);
  return value ? opt_four_floats(doc, *value) : std::nullopt;
}

namespace {

// The error text tells the two failures apart: the key itself when the entry is absent, follow's
// text when its reference does not resolve.
Lookup<const Object*> required(const Document& doc, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.find(key);
  if (value == nullptr) return std::unexpected(std::string(key));
  return follow(doc, *value);
}

std::string wrong_type() { return "wrong type"; }

}  // namespace

Lookup<const Dictionary*> get_dict(const Document& doc, const Dictionary& dict,
                                   std::string_view key) {
  auto obj = required(doc, dict, key);
  if (!obj) return std::unexpected(obj.error());
  if (const Dictionary* d = (*obj)->if_dict()) return d;
  return std::unexpected(wrong_type());
}

Lookup<const pdfweave::Stream*> get_stream(const Document& doc, const Dictionary& dict,
                                           std::string_view key) {
  auto obj = required(doc, dict, key);
  if (!obj) return std::unexpected(obj.error());
  if (const pdfweave::Stream* s = (*obj)->if_stream()) return s;
  return std::unexpected(wrong_type());
}

Lookup<std::vector<double>> get_floats(const Document& doc, const Dictionary& dict,
                                       std::string_view key) {
  auto obj = required(doc, dict, key);
  if (!obj) return std::unexpected(obj.error());
  // The object is already resolved here, so a failure now can only mean a non-array or a
  // non-numeric element.
  auto v = opt_floats(doc, **obj);
  if (!v) return std::unexpected(wrong_type());
  return *v;
}

Lookup<std::vector<int64_t>> get_i64s(const Document& doc, const Dictionary& dict,
                                      std::string_view key) {
  auto obj = required(doc, dict, key);
  if (!obj) return std::unexpected(obj.error());
  const pdfweave::Array* arr = (*obj)->if_array();
  if (arr == nullptr) return std::unexpected(wrong_type());
  std::vector<int64_t> out;
  for (const Object& e : *arr) {
    // Reals are refused even when whole: [1 2.0] fails as the wrong type.
    const int64_t* i = e.if_integer();
    if (i == nullptr) return std::unexpected(wrong_type());
    out.push_back(*i);
  }
  return out;
}

Lookup<int64_t> get_i64(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.find(key);
  if (value == nullptr) return std::unexpected(std::string(key));
  if (const int64_t* i = value->if_integer()) return *i;
  return std::unexpected(wrong_type());
}

Lookup<std::array<double, 3>> get_three_floats(const Document& doc, const Dictionary& dict,
                                               std::string_view key) {
  const Object* value = dict.find(key);
  if (value == nullptr) return std::unexpected(std::string(key));
  // The reference is resolved inside opt_three_floats, so a broken one is reported as "wrong type"
  // here, whereas get_floats passes on follow's text.
  auto v = opt_three_floats(doc, *value);
  if (!v) return std::unexpected(wrong_type());
  return *v;
}

Lookup<std::string> get_name_string(const Document& doc, const Dictionary& dict,
                                    std::string_view key) {
  const Object* value = dict.find(key);
  if (value == nullptr) return std::unexpected(std::string("deref"));
  auto target = follow(doc, *value);
  if (!target) return std::unexpected(target.error());
  const pdfweave::Name* name = (*target)->if_name();
  if (name == nullptr) return std::unexpected(std::string("name"));
  return pdf_to_utf8(name->bytes);
}

std::string get_contents(const pdfweave::Stream& stream) {
  if (!stream.filter()) return stream.content;
  auto decoded = stream.decompressed_content();
  // A failed decode yields the still encoded bytes, and the result does not show the caller which
  // of the two it received.
  return decoded ? std::move(*decoded) : stream.content;
}

// One operand that is not a number fails the whole list, so a caller never sees a partial result;
// no operands give an empty vector.
Lookup<std::vector<double>> operands_as_nums(const std::vector<Object>& ops) {
  std::vector<double> out;
  out.reserve(ops.size());
  for (const Object& o : ops) {
    auto v = as_num(o);
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

}  // namespace pdfglean
