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

struct BesidePlain {
  /// File name of the hostile file, for example "form-painted-1000.pdf".
  std::string name;
  /// Writes the hostile file.
  std::function<void(const std::filesystem::path&)> write;
  /// Writes its plain twin, given the hostile file's size.
  std::function<void(const std::filesystem::path&, std::uint64_t size)> write_plain;
};

/// The cases: a form of 64 KiB of text painted 100 and 1,000 times and one of 1 MiB painted
/// 250,000 times, content past its ceiling, a string that never ends, pages behind a /Crypt
/// and an unknown filter (each beside a plain document of its size), and a hole of
/// `sparse_bytes` inside a content stream and inside a string (beside their dense twins).
std::vector<BesidePlain> beside_plain(std::uint64_t sparse_bytes);

}  // namespace bench::pdf_hostile
