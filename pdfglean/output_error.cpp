/*
 * Builds an error's display text; PdfError and BudgetError share a prefix, so only kind() tells
 * them apart.
 */
#include "pdfglean/output_error.hpp"

namespace pdfglean {

std::string OutputError::to_string() const {
  switch (kind_) {
    case Kind::FormatError:
      return "Formating error: " + detail_;
    case Kind::IoError:
      return "IO error: " + detail_;
    case Kind::PdfError:
    case Kind::BudgetError:
      return "PDF error: " + detail_;
  }
  return detail_;
}

}  // namespace pdfglean
