#pragma once
// The text extraction driver: loads a PDF from memory and lays out the text of every page.
// Keeps no state between calls; separate calls may run on separate threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdfglean/document_text.hpp"
#include "pdfglean/fwd.hpp"
#include "pdfglean/output_dev.hpp"
#include "pdfweave/document.hpp"

namespace pdfglean {

/// The plain text of all pages, in page order. Errors: PdfError when the bytes do not load as a
/// PDF (a budget of the loader included) or when the document is encrypted (its strings and
/// streams cannot be read without decryption); BudgetError when it spends the extraction's
/// budget of operations, text, content read or decoded bytes (limits.hpp), naming the budget
/// and the page where it ran out; a device error otherwise. Prints nothing: what
/// the document's damage and its fonts report is dropped by these two forms.
[[nodiscard]] std::expected<std::string, OutputError> extract_text_from_mem(
    std::span<const uint8_t> bytes);
[[nodiscard]] std::expected<std::string, OutputError> extract_text_from_mem(std::string_view bytes);
/// The same, handing the document's diagnostics (loading and extraction) to `diagnostics`,
/// whether the extraction succeeds or not; the caller prints or logs them. A document that
/// does not load leaves `diagnostics` unchanged.
[[nodiscard]] std::expected<std::string, OutputError> extract_text_from_mem(
    std::string_view bytes, pdfweave::diagnostics::Diagnostics& diagnostics);

/// The plain text of all pages of a loaded document, in page order; what the extraction
/// reports goes to the document's diagnostics. Errors: as extract_text_from_mem's, after
/// loading. For callers that load the document once for more than its text.
[[nodiscard]] std::expected<std::string, OutputError> extract_text(const pdfweave::Document& doc);

/// The text of all pages of a loaded document, in page order, and the pages that failed: those
/// whose content cannot be decoded (they show nothing) and those whose content is cut at its
/// ceiling (they show what came before the cut), each with its reason. Failed pages do not
/// fail the document, even when none of its pages could be read. Errors: those of
/// extract_text otherwise (an encrypted document, a document budget spent).
[[nodiscard]] std::expected<DocumentText, OutputError> extract_document_text(
    const pdfweave::Document& doc);

/// Drives `device` over every page of `doc` in page-number order, in one extraction. A page
/// that cannot be read (not a dictionary) is skipped; a page without a usable MediaBox uses US
/// Letter. A page that spends one of its own budgets keeps what it showed before (an error
/// diagnostic names it). A page whose content stream cannot be decoded (image data included),
/// or whose streams give not one byte but a decoder's complaint, shows nothing, and a page
/// whose content is cut at its ceiling, or holds a token longer than it, shows what came
/// before: both are failed pages (Extraction::failed_pages; an error diagnostic names each).
/// When every page with content shows nothing for want of decoding, the document fails
/// (PdfError) rather than give an empty text. A content stream that is a page's only one and
/// that other pages show too is kept parsed for them once it has been read whole. Diagnostics
/// go to the document's list.
[[nodiscard]] DevResult output_doc(const pdfweave::Document& doc, OutputDev& device);
[[nodiscard]] DevResult output_doc(Extraction& x, OutputDev& device);

/// The inheritable page entry `key` as numbers: the page's own array, else its ancestors'.
std::optional<std::vector<double>> get_inherited(const pdfweave::Document& doc,
                                                 const pdfweave::Dictionary& page,
                                                 std::string_view key);

}  // namespace pdfglean
