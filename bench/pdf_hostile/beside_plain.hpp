#pragma once
// Hostile shapes beside plain input of the same size: each hostile file with a twin that
// holds ordinary content (or, for a sparse file, the same bytes written out), so that what the
// hostile shape costs can be set against what its size alone costs. Files are written into the
// benchmark's scratch folder and never kept.
//
// Thread-safety: pure functions over the caller's folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench::pdf_hostile {

/// Which part of the project reads the file: the text extraction alone, or the whole PDF
/// pipeline of ingestion (text, outline, headings and chunks).
enum class Reader { kExtraction, kPipeline };

struct BesidePlain {
  /// File name of the hostile file, for example "form-painted-1000.pdf".
  std::string name;
  /// Writes the hostile file.
  std::function<void(const std::filesystem::path&)> write;
  /// Writes its plain twin, given the hostile file's size.
  std::function<void(const std::filesystem::path&, std::uint64_t size)> write_plain;
  Reader reader = Reader::kExtraction;
  /// Text the hostile file's output must hold (none: not checked).
  std::string expected;
};

/// The cases: forms painted many times and chains of forms, pages that share one content
/// stream, fonts that share one resource, font resources and cross-reference streams that
/// decode far past their worth, stray bytes between operations, content past its ceiling, a
/// string that never ends, pages behind unsupported and image filters, outlines that cost the
/// pipeline (each beside a plain document of its size), and a hole of `sparse_bytes` inside a
/// content stream and inside a string (beside their dense twins).
std::vector<BesidePlain> beside_plain(std::uint64_t sparse_bytes);

}  // namespace bench::pdf_hostile
