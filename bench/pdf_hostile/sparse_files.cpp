/*
 * Writes PDF test files built around one large run of zero bytes, left as a hole in the file or,
 * for a dense twin, written out. Each shape has a function that adds its parts to a SparseWriter
 * in file order; the writer only records them until write puts them on disk. The order matters
 * because document takes its offsets from the writer's size so far.
 */
#include "bench/pdf_hostile/sparse_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace bench::pdf_hostile {
namespace {

namespace fs = std::filesystem;

// 15 bytes long, so object 1 starts at offset 15 when no hole comes between.
constexpr std::string_view kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
constexpr std::string_view kText = "BT /F1 12 Tf 72 700 Td (Text beside the hole) Tj ET";

// A file as pieces of data with holes between them. A dense writer writes the holes' zero
// bytes out instead: the same file, taking its whole size on disk.
class SparseWriter {
 public:
  explicit SparseWriter(bool dense = false) : dense_(dense) {}
  std::uint64_t size() const { return end_; }
  void add(std::string_view bytes) {
    pieces_.emplace_back(end_, std::string(bytes));
    end_ += bytes.size();
  }
  // The end moves in both modes, so later offsets are the same in a sparse file and its dense
  // twin; only the dense writer remembers the range to fill.
  void hole(std::uint64_t bytes) {
    if (dense_) holes_.emplace_back(end_, bytes);
    end_ += bytes;
  }

  // Ranges that are not written read back as zeros, and O_TRUNC keeps old content from showing
  // through them. After a failed step the rest are skipped, the descriptor is closed and the
  // process exits with 1.
  void write(const fs::path& path) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (const auto& [offset, bytes] : pieces_) ok = ok && write_at(fd, offset, bytes);
    const std::string zeros(std::size_t{1} << 20, '\0');
    for (auto [offset, left] : holes_) {
      // A dense hole of 2.5 MiB takes three writes: 1 MiB, 1 MiB and 0.5 MiB.
      while (ok && left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        ok = write_at(fd, offset, std::string_view(zeros.data(), n));
        offset += n;
        left -= n;
      }
    }
    // Extends the file over a hole at its end, which no sparse write reaches; without this
    // hole_only would leave an empty file.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(end_)) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      fmt::print(stderr, "cannot write {}\n", path.string());
      std::exit(1);
    }
  }

 private:
  static bool write_at(int fd, std::uint64_t offset, std::string_view bytes) {
    return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
  }

  bool dense_;
  std::vector<std::pair<std::uint64_t, std::string>> pieces_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_;
  std::uint64_t end_ = 0;
};

// A one-page document from the writer's end on: its objects, the cross-reference table, the
// trailer and the end marker. The page's content stream holds `before_hole`, a hole of
// `stream_hole` bytes, and then its text.
void document(SparseWriter& w, std::uint64_t stream_hole = 0, std::string_view before_hole = "") {
  // Object numbers are the index plus 1, and the references in the bodies rely on that order:
  // index 3 is object 4, the page's /Contents.
  const std::string bodies[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "",  // the content stream
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    offsets.push_back(w.size());
    if (i != 3) {
      w.add(fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]));
      continue;
    }
    std::string text = "\n" + std::string(kText);
    // With no lead and a hole of 1000, /Length is 1052: the hole, a newline and the 51 bytes of
    // kText. The newline before endstream is not counted.
    w.add(fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}", i + 1,
                      before_hole.size() + stream_hole + text.size(), before_hole));
    w.hole(stream_hole);
    w.add(text + "\nendstream\nendobj\n");
  }
  std::uint64_t xref = w.size();
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  // Each entry takes 20 bytes, as the format requires, hence the space before the newline.
  for (std::uint64_t offset : offsets) table += fmt::format("{:010} 00000 n \n", offset);
  table += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       offsets.size() + 1, xref);
  w.add(table);
}

void hole_only(const fs::path& path, std::uint64_t hole) {
  SparseWriter w;
  w.hole(hole);
  w.write(path);
}

void document_then_hole(const fs::path& path, std::uint64_t hole) {
  SparseWriter w;
  w.add(kHeader);
  document(w);
  w.hole(hole);
  w.write(path);
}

void hole_then_document(const fs::path& path, std::uint64_t hole) {
  SparseWriter w;
  w.add(kHeader);
  w.hole(hole);
  document(w);
  w.write(path);
}

// The flag is a template parameter because SparseFile holds plain function pointers, which cannot
// carry it as state.
template <bool kDense>
void hole_in_a_stream(const fs::path& path, std::uint64_t hole) {
  SparseWriter w(kDense);
  w.add(kHeader);
  document(w, hole);
  w.write(path);
}

// The hole inside a string that it keeps open: the string never ends before the content does.
template <bool kDense>
void hole_in_a_string(const fs::path& path, std::uint64_t hole) {
  SparseWriter w(kDense);
  w.add(kHeader);
  // Parentheses nest in a PDF string, so the closing one in kText matches its own opening and
  // leaves this last one open.
  document(w, hole, "BT /F1 12 Tf 72 720 Td (Before the hole) Tj (");
  w.write(path);
}

}  // namespace

std::vector<SparseFile> sparse_files() {
  return {{"sparse-hole-only.pdf", hole_only, nullptr},
          {"sparse-document-then-hole.pdf", document_then_hole, nullptr},
          {"sparse-hole-then-document.pdf", hole_then_document, nullptr},
          {"sparse-hole-in-a-stream.pdf", hole_in_a_stream<false>, hole_in_a_stream<true>,
           "Text beside the hole"},
          {"sparse-hole-in-a-string.pdf", hole_in_a_string<false>, hole_in_a_string<true>,
           "Before the hole"}};
}

}  // namespace bench::pdf_hostile
