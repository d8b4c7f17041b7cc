#pragma once
// Damage found while loading a document or reading its content, kept as data on the document:
// a capped list of distinct diagnostics, each with where it was found (object, byte offset),
// its text and how often it was seen. The PDF libraries print and log none of it; the caller
// decides whether to print the lines or log them.
//
// Thread-safety: every member may be called from several threads at once (a document that is
// read from several threads collects into one list).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdfweave/object.hpp"

namespace pdfweave::diagnostics {

/// How the caller is expected to treat a diagnostic.
enum class Severity : std::uint8_t {
  kNote,     ///< a diagnostic line of the text extraction (printed by command-line callers)
  kWarning,  ///< damage that was worked around
  kError,    ///< damage that cost part of the document (an object, a font, a page)
};

struct Diagnostic {
  Severity severity = Severity::kWarning;
  /// The module that found it, also its log target ("pdfweave::reader", "pdfglean").
  std::string source;
  /// The object it was found in, when known.
  std::optional<ObjectId> object;
  /// The byte offset in the file, when known.
  std::optional<std::uint64_t> offset;
  std::string text;
  /// How often it was seen (1 the first time).
  std::uint64_t count = 1;

  /// The text, and the count when above 1: "No state to pop (seen 3 times)".
  std::string line() const;
  /// `line` with the place: "font not built (Encoding) (object 12 0, offset 3456)".
  std::string located_line() const;
};

class Diagnostics {
 public:
  Diagnostics() = default;
  Diagnostics(const Diagnostics& other);
  Diagnostics& operator=(const Diagnostics& other);
  Diagnostics(Diagnostics&& other) noexcept;
  Diagnostics& operator=(Diagnostics&& other) noexcept;

  /// Records one occurrence; the same severity, source, text and place make one diagnostic.
  /// Texts longer than limits::kMaxDiagnosticText are cut.
  void add(Severity severity, std::string_view source, std::string text,
           std::optional<ObjectId> object = std::nullopt,
           std::optional<std::uint64_t> offset = std::nullopt);
  /// Records one occurrence under `key`, a cheap stand-in for a text that is costly to build:
  /// `make_text` runs only the first time the key is seen.
  void add_keyed(Severity severity, std::string_view source, std::string key,
                 const std::function<std::string()>& make_text,
                 std::optional<ObjectId> object = std::nullopt);

  /// The distinct diagnostics in the order first seen (at most limits::kMaxDiagnostics).
  std::vector<Diagnostic> entries() const;
  /// Occurrences of diagnostics that were not kept because the list was full.
  std::uint64_t omitted() const;
  bool empty() const;
  /// Adds the diagnostics of `other` that are not here yet, with their counts; those already
  /// here keep theirs (two readers of one file see the same damage once).
  void absorb(const Diagnostics& other);
  void clear();

 private:
  void record(std::string key, std::uint64_t count, const std::function<Diagnostic()>& make);

  mutable std::mutex mutex_;
  std::vector<Diagnostic> entries_;
  std::vector<std::string> keys_;  // beside entries_
  std::unordered_map<std::string, std::size_t> index_;
  std::uint64_t omitted_ = 0;
};

}  // namespace pdfweave::diagnostics
