#pragma once
// The parts of bench_hostile_text every table shares: each input is extracted in a process of
// its own (this program run again with --extract, its address space capped at 6 GiB), which
// reports its peak memory and writes the text it kept, or its refusal.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostile_text {

namespace fs = std::filesystem;

/// The child's side: extracts `path` as `kind` ("md", "html", "docx", "epub") and writes the
/// kept text to `out`, its peak to `out`.peak and the largest title and heading path a chunk
/// carries (bytes) to `out`.heading. Returns 2 when the extractor refused the file, its reason in
/// standard error.
int extract(const std::string& kind, const std::string& path, const std::string& out);

struct Measured {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;                // 0 extracted, 2 refused
  std::string text;               // what was kept
  std::string reason;             // the refusal's first line
  std::size_t heading_bytes = 0;  // the largest title and heading path of one chunk
};

/// Runs the child on `file`; its files go beside `out`.
Measured run_child(const std::string& kind, const fs::path& file, const fs::path& out);

std::string read_file(const fs::path& path);
std::string without_space(std::string_view text);
std::string repeat_to(const std::string& unit, std::size_t bytes);
/// Words drawn at random (a fixed seed) from a small vocabulary, separated by spaces, to about
/// `bytes`: text that compresses as prose does rather than as a repeated line.
std::string prose(std::size_t bytes, unsigned seed = 1);
/// "word/document.xml" of a DOCX whose body is `body`.
std::string docx_xml(const std::string& body);
/// Writes the entries deflated, or `stored` (for shapes about what a document holds rather than
/// what it inflates to).
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries,
               bool stored = false);
/// Writes `head`, a hole (NUL bytes that take no room on disk) to `size` bytes, then `tail`.
void write_sparse(const fs::path& path, const std::string& head, std::size_t size,
                  const std::string& tail);

/// Prints the table's header.
void print_header();
/// Prints one row: `base` (when given) is the plain input it is compared with.
void print_row(const std::string& shape, double mb, const Measured& m, const Measured* base,
               const std::string& check, bool met);

/// What an input should give: its text, or a refusal whose reason holds `refusal`; with a
/// `heading_limit`, no chunk may carry more bytes of title and heading path.
struct Expected {
  std::string text;
  std::string refusal;
  std::size_t heading_limit = 0;
};

struct Shape {
  std::string label;
  std::string kind;   // extractor
  std::string file;   // file name (its extension matters to no extractor)
  std::size_t bytes;  // size of the input, for the table; 0: the size of the file written
  bool plain;         // the row the following rows are compared with
  std::function<Expected(const fs::path&)> write;
};

/// Runs every shape; a row is compared with the last plain row before it. The goal: within 4x
/// of plain input's time and peak, or refused (for the expected reason) within a second. True
/// when every row met it.
bool run_shapes(const fs::path& dir, const std::vector<Shape>& shapes);

/// The tables of huge markup tokens (DOCX, EPUB, HTML) and of NUL bytes (Markdown, HTML);
/// true when every row met the goal.
bool run_token_shapes(const fs::path& dir);
bool run_nul_shapes(const fs::path& dir);
/// The tables of headings copied into chunks (and Markdown fences copied into slices), and of
/// work bounded by a fixed cap rather than by the file (heading_shapes.cpp, inflation_shapes.cpp).
bool run_heading_shapes(const fs::path& dir);
bool run_inflation_shapes(const fs::path& dir);

}  // namespace hostile_text
