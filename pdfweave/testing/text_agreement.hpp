#pragma once
// How far two extracted texts of one document agree, for the corpus test and the text
// benchmark: the bag-of-words F1 of their lower-cased words (runs of characters other than
// white space), or of their characters for texts written mostly in CJK scripts, whose words are
// not separated by spaces; both are composed (NFC) first, and Latin ligatures count as their
// letters in both. Also where the PDF
// corpus of tools/pdf_corpus lives.
//
// Thread-safety: pure functions.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pdfweave::testing {

struct Agreement {
  /// 2·common / (ours + theirs), 1 when both are empty.
  double f1 = 1.0;
  /// True when characters were compared (CJK text).
  bool by_characters = false;
  std::size_t their_units = 0;
};

/// The agreement of `ours` with `theirs` (the reference): characters when more than a fifth of
/// the reference's non-space characters are CJK, else words.
Agreement text_agreement(std::string_view ours, std::string_view theirs);

/// The corpus folder: $ZORV_PDF_CORPUS, else ~/.cache/zorv/pdf-corpus (where
/// tools/pdf_corpus/fetch puts it); none when it holds no corpus.
std::optional<std::filesystem::path> pdf_corpus_folder();

/// The text that poppler's pdftotext gives for `pdf` (run as a process), or none when it is not
/// installed or fails.
std::optional<std::string> pdftotext(const std::filesystem::path& pdf);

}  // namespace pdfweave::testing
