#pragma once
// The parts of bench_hostile_text every table shares: each input is extracted in a process of
// its own (this program run again with --extract), which reports its peak memory and writes the
// text it kept, or its refusal.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostile_text {

namespace fs = std::filesystem;

/// The child's side: extracts `path` as `kind` ("md", "html", "docx", "epub") and writes the
/// kept text to `out` (and its peak to `out`.peak). Returns 2 when the extractor refused the file,
/// its reason in standard error.
int extract(const std::string& kind, const std::string& path, const std::string& out);

struct Measured {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;     // 0 extracted, 2 refused
  std::string text;    // what was kept
  std::string reason;  // the refusal's first line
};

/// Runs the child on `file`; its files go beside `out`.
Measured run_child(const std::string& kind, const fs::path& file, const fs::path& out);

std::string read_file(const fs::path& path);
std::string without_space(std::string_view text);
std::string repeat_to(const std::string& unit, std::size_t bytes);
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries);
/// Writes `head`, a hole (NUL bytes that take no room on disk) to `size` bytes, then `tail`.
void write_sparse(const fs::path& path, const std::string& head, std::size_t size,
                  const std::string& tail);

/// Prints the table's header.
void print_header();
/// Prints one row: `base` (when given) is the plain input it is compared with.
void print_row(const std::string& shape, double mb, const Measured& m, const Measured* base,
               const std::string& check, bool met);

/// The tables of huge markup tokens (DOCX, EPUB, HTML) and of NUL bytes (Markdown, HTML);
/// true when every row met the goal.
bool run_token_shapes(const fs::path& dir);
bool run_nul_shapes(const fs::path& dir);

}  // namespace hostile_text
