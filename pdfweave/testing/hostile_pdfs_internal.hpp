#pragma once
// The building blocks of the hostile files (hostile_pdfs_builders.cpp), shared by
// hostile_pdfs.cpp (loader and content bombs), hostile_pdfs_fonts.cpp (shared font resources)
// and hostile_pdfs_pages.cpp (forms, pages, outlines and stray bytes). Package-internal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdfweave/testing/pdf_writer.hpp"

namespace pdfweave::testing::hostile::internal {

inline constexpr std::string_view kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
inline constexpr std::string_view kPlainPage = "A page of plain text";

/// One line of text in F1 at 12 points, at height `y`.
std::string text_line(std::string_view text, int y = 700);
/// "[0 0 ... ]" of `elements` zeros.
std::string zeros_array(int elements);
/// `prefix`, `count` copies of `fill` and `suffix`, deflated without holding them in memory.
std::string deflate_repeated(std::string_view prefix, char fill, std::uint64_t count,
                             std::string_view suffix = "");
/// The same with `units` copies of `unit`.
std::string deflate_repeated(std::string_view prefix, std::string_view unit, std::uint64_t units,
                             std::string_view suffix = "");
/// The whole file: pages showing the given content streams (numbers already written), with
/// `resources` inherited from the page tree; `catalog_extra` goes into the catalog.
std::string pages_document(PdfWriter& w, const std::vector<std::uint32_t>& contents,
                           std::string_view resources, std::string_view catalog_extra = "");
/// One page of `content`.
std::string one_page(PdfWriter& w, std::string_view content, std::string_view resources);
/// "<< /Font << /F1 n 0 R >> >>" with Helvetica written as n.
std::string helvetica_resources(PdfWriter& w);
/// The pages' content streams and then a page that shows kPlainPage, all under F1.
std::string then_plain_page(PdfWriter& w, std::vector<std::uint32_t> contents,
                            std::string_view resources);
/// Lines of ordinary text in F1, about `bytes` of content: a page's worth.
std::string text_lines(std::size_t bytes);

}  // namespace pdfweave::testing::hostile::internal
