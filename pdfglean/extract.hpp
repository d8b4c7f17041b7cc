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

#include "pdfglean/output_dev.hpp"
#include "pdfweave/document.hpp"

namespace pdfglean {

/// The plain text of all pages, in page order. Errors: PdfError when the bytes do not load as a
/// PDF or the document is encrypted (its strings and streams cannot be read without
/// decryption); a device error otherwise.
[[nodiscard]] std::expected<std::string, OutputError> extract_text_from_mem(std::span<const uint8_t> bytes);
[[nodiscard]] std::expected<std::string, OutputError> extract_text_from_mem(std::string_view bytes);

/// Drives `device` over every page of `doc` in page-number order. A page that cannot be read
/// (not a dictionary) is skipped; a page without a usable MediaBox uses US Letter.
[[nodiscard]] DevResult output_doc(const pdfweave::Document& doc, OutputDev& device);

/// The inheritable page entry `key` as numbers: the page's own array, else its ancestors'.
std::optional<std::vector<double>> get_inherited(const pdfweave::Document& doc,
                                                 const pdfweave::Dictionary& page, std::string_view key);

}  // namespace pdfglean
