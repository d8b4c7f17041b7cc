#pragma once
// The one writer of PDF files for tests, benchmarks and fuzz seeds. Object bodies are PDF syntax
// written by the caller; the writer numbers objects, records their offsets and writes
// cross-reference tables or streams, object streams and deflated streams around them. Tests may
// edit `offsets` before a section is finished to damage its table.
//
// Thread-safety: a writer belongs to one thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdfweave::testing {

/// "N 0 R".
std::string ref(std::uint32_t number);

/// zlib-compressed bytes (what FlateDecode reads).
std::string deflate(std::string_view data, int level = 6);

/// ASCII85-encoded bytes with the "~>" end marker (what ASCII85Decode reads).
std::string ascii85(std::string_view data);

class PdfWriter {
 public:
  /// Starts the file with the header for `version` and a binary comment line.
  explicit PdfWriter(std::string_view version = "1.7");

  // ---- Objects under a chosen number, written at once ----

  /// Appends "N G obj\n<body>\nendobj\n"; returns its offset.
  std::size_t put(std::uint32_t number, std::string_view body, std::uint16_t generation = 0);
  /// A stream: the dictionary of `entries` plus "Length", then `data`. Returns its offset.
  std::size_t put_stream(std::uint32_t number, std::string_view entries, std::string_view data);
  /// Appends bytes as they are.
  void raw(std::string_view bytes);

  // ---- Objects under the next free number ----

  /// A number for an object written later with `put` (for forward references).
  std::uint32_t reserve() { return next_++; }
  /// Numbers below `number` are the caller's: the writer's own numbers (reserve, add, object
  /// stream containers) start there.
  void skip_to(std::uint32_t number) { next_ = std::max(next_, number); }
  std::uint32_t add(std::string_view body);
  std::uint32_t add_stream(std::string_view entries, std::string_view data);
  /// `data` deflated, with "/Filter /FlateDecode" added to `entries`.
  std::uint32_t add_deflated(std::string_view entries, std::string_view data);
  /// A deflated object stream holding `members` (number, body) in order; the members are
  /// listed as compressed by the next cross-reference stream. Returns the stream's number, the
  /// next free one (members of later object streams must not take it: see `skip_to`).
  std::uint32_t add_object_stream(
      const std::vector<std::pair<std::uint32_t, std::string>>& members);

  // ---- Sections ----

  /// Appends a cross-reference table of the objects put since the last section, the trailer
  /// (Size, then `entries`), startxref and %%EOF. `size` overrides Size. Returns the table's
  /// offset.
  std::size_t finish(std::string_view entries = "/Root 1 0 R", std::int64_t size = -1);
  /// The same as a cross-reference stream (widths 1 4 2), which also lists object-stream
  /// members. Returns the stream's offset.
  std::size_t finish_with_xref_stream(std::string_view entries = "/Root 1 0 R");
  /// `finish` with "/Root <root> 0 R" and `extra`; returns the whole file.
  std::string build(std::uint32_t root, std::string_view extra = "");

  /// The file so far.
  std::string bytes;
  /// Objects put since the last section: number -> (offset, generation).
  std::map<std::uint32_t, std::pair<std::size_t, std::uint16_t>> offsets;

 private:
  struct Member {
    std::uint32_t container;
    std::uint16_t index;
  };
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Member> members_;
};

}  // namespace pdfweave::testing
