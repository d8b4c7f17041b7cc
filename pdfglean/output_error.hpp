#pragma once
// The PDF text extractor's one error type. Value type.

#include <string>
#include <utility>

namespace pdfglean {

class OutputError {
 public:
  enum class Kind { FormatError, IoError, PdfError, BudgetError };

  /// A text-formatting failure ("Formating error: " + text).
  static OutputError format_error(std::string text) { return {Kind::FormatError, std::move(text)}; }
  /// An I/O failure of the text sink ("IO error: " + text).
  static OutputError io_error(std::string text) { return {Kind::IoError, std::move(text)}; }
  /// A failure of the PDF document model or of the document's content ("PDF error: " + text).
  static OutputError pdf_error(std::string text) { return {Kind::PdfError, std::move(text)}; }
  /// A document refused for holding more than one of its budgets allows (Extraction::refusal);
  /// shown as a PdfError is ("PDF error: " + text).
  static OutputError budget_error(std::string text) { return {Kind::BudgetError, std::move(text)}; }

  Kind kind() const { return kind_; }
  /// The carried error's own text, without the kind's prefix.
  const std::string& detail() const { return detail_; }
  /// The display form: the kind's prefix and the carried error's text.
  std::string to_string() const;

 private:
  OutputError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace pdfglean
