#pragma once
// Typed look-ups of PDF values: fetch an entry from a dictionary, follow one reference where the
// value may be indirect, and convert it. Pointers returned borrow from the document (or from the
// dictionary passed in) and stay valid while the document lives unchanged.
//
// Failures are texts: the key itself for a missing required value, "wrong type", "missing object
// reference", "not a number", "deref" (name-string key missing) and "name" (not a name).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pdfweave/document.hpp"
#include "pdfweave/object.hpp"

namespace pdfglean {

template <typename T>
using Lookup = std::expected<T, std::string>;

/// An integer or real as a 64-bit float; references are not followed.
[[nodiscard]] Lookup<double> as_num(const pdfweave::Object& obj);

/// `obj` with one reference followed (the document's dereferencing follows chains).
[[nodiscard]] Lookup<const pdfweave::Object*> follow(const pdfweave::Document& doc,
                                                     const pdfweave::Object& obj);

/// The object under `key` with one reference followed; none when the key is missing.
[[nodiscard]] Lookup<const pdfweave::Object*> maybe_get_obj(const pdfweave::Document& doc,
                                                            const pdfweave::Dictionary& dict,
                                                            std::string_view key);

// Conversions of a present object (one reference followed); none for the wrong kind.
const pdfweave::Dictionary* opt_dict(const pdfweave::Document& doc, const pdfweave::Object& obj);
std::optional<std::vector<double>> opt_floats(const pdfweave::Document& doc,
                                              const pdfweave::Object& obj);
/// Elements with references among them replaced by their targets (unresolvable ones dropped).
std::optional<std::vector<const pdfweave::Object*>> opt_objects(const pdfweave::Document& doc,
                                                                const pdfweave::Object& obj);
std::optional<std::array<double, 4>> opt_four_floats(const pdfweave::Document& doc,
                                                     const pdfweave::Object& obj);
std::optional<std::array<double, 3>> opt_three_floats(const pdfweave::Document& doc,
                                                      const pdfweave::Object& obj);

// Look-ups of a key; a missing key is a failure naming it unless the result is optional.
const pdfweave::Dictionary* get_opt_dict(const pdfweave::Document& doc,
                                         const pdfweave::Dictionary& dict, std::string_view key);
std::optional<std::vector<double>> get_opt_floats(const pdfweave::Document& doc,
                                                  const pdfweave::Dictionary& dict,
                                                  std::string_view key);
std::optional<std::array<double, 3>> get_opt_three_floats(const pdfweave::Document& doc,
                                                          const pdfweave::Dictionary& dict,
                                                          std::string_view key);
std::optional<std::array<double, 4>> get_opt_four_floats(const pdfweave::Document& doc,
                                                         const pdfweave::Dictionary& dict,
                                                         std::string_view key);
[[nodiscard]] Lookup<const pdfweave::Dictionary*> get_dict(const pdfweave::Document& doc,
                                                           const pdfweave::Dictionary& dict,
                                                           std::string_view key);
[[nodiscard]] Lookup<const pdfweave::Stream*> get_stream(const pdfweave::Document& doc,
                                                         const pdfweave::Dictionary& dict,
                                                         std::string_view key);
[[nodiscard]] Lookup<std::vector<double>> get_floats(const pdfweave::Document& doc,
                                                     const pdfweave::Dictionary& dict,
                                                     std::string_view key);
[[nodiscard]] Lookup<std::vector<int64_t>> get_i64s(const pdfweave::Document& doc,
                                                    const pdfweave::Dictionary& dict,
                                                    std::string_view key);
/// Must be an integer stored directly (no reference is followed).
[[nodiscard]] Lookup<int64_t> get_i64(const pdfweave::Dictionary& dict, std::string_view key);
[[nodiscard]] Lookup<std::array<double, 3>> get_three_floats(const pdfweave::Document& doc,
                                                             const pdfweave::Dictionary& dict,
                                                             std::string_view key);
/// The text of the name under `key` (one reference followed, bytes through pdf_to_utf8).
[[nodiscard]] Lookup<std::string> get_name_string(const pdfweave::Document& doc,
                                                  const pdfweave::Dictionary& dict,
                                                  std::string_view key);

/// A stream's bytes: decoded through its filters when it names one and decoding succeeds,
/// otherwise the raw bytes.
std::string get_contents(const pdfweave::Stream& stream);

/// Operands as numbers, in order. Errors: "not a number".
[[nodiscard]] Lookup<std::vector<double>> operands_as_nums(
    const std::vector<pdfweave::Object>& ops);

}  // namespace pdfglean
