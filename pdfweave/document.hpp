#pragma once
// One loaded PDF document and the read queries over it: following references, the catalog, the
// page tree in page order, a page's content streams, resources and fonts, simple text and the
// outline with its table of contents.
//
// Thread-safety: a loaded document may be read from several threads at once (its diagnostics
// list locks itself); `get_object_mut` and changes to the fields need exclusive access. Results
// that point into the document borrow from it and stay valid while it is neither changed nor
// destroyed.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdfweave/diagnostics.hpp"
#include "pdfweave/error.hpp"
#include "pdfweave/object.hpp"
#include "pdfweave/outlines.hpp"
#include "pdfweave/toc.hpp"
#include "pdfweave/xref.hpp"

namespace pdfweave {

class PageTreeIter;

/// Page number (from 1, in page-tree order) to the page object's id.
using PageMap = std::map<std::uint32_t, ObjectId>;

/// A page's resources: its own "Resources" when that is a direct dictionary (or null), and the
/// ids of the referenced "Resources" of the page and its ancestors, nearest first.
struct PageResources {
  const Dictionary* own = nullptr;
  std::vector<ObjectId> inherited;
};

/// Font resource name to the font's dictionary (borrowed from the document).
using FontMap = std::map<Bytes, const Dictionary*>;

class Document {
 public:
  /// The version text of the file header; "1.4" in a new document.
  std::string version = "1.4";
  /// The newest trailer, without "Prev" (and without "XRefStm" when that was read).
  Dictionary trailer;
  xref::Xref reference_table;
  std::map<ObjectId, Object> objects;
  /// The highest object number the cross-reference table knows.
  std::uint32_t max_id = 0;
  /// The offset given after "startxref".
  std::uint64_t xref_start = 0;
  /// The most bytes one stream of this document may decode to (set from the file's size).
  std::uint64_t decode_limit = limits::kDefaultDecodeLimit;
  /// The size of the file it was loaded from (0 for a document built in memory); the budgets
  /// of reading it are relative to it.
  std::uint64_t source_size = 0;
  /// Damage found while loading the document and reading it: objects left out, the trailer's
  /// size corrected, damaged stream data, and what the text extraction records. Reading adds
  /// to it, so it stays changeable on a const document.
  mutable diagnostics::Diagnostics diagnostics;

  /// An empty document.
  Document() = default;

  // ---- Loading ----

  /// Reads the file at `path` and loads it. Only a regular file is read, and it is never
  /// waited for (file_bytes.hpp). Errors: `IO` when it cannot be opened or read, is not a
  /// regular file or is larger than limits::kMaxFileBytes, and those of `reader::Reader::read`.
  [[nodiscard]] static Result<Document> load(const std::filesystem::path& path);
  /// Loads from the caller's bytes, which are not referenced after the call.
  [[nodiscard]] static Result<Document> load_mem(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static Result<Document> load_mem(BytesView bytes);
  /// Reads the rest of an open file (from its current position) and loads it, with the rules
  /// and errors of `load`; the caller keeps and closes `file`.
  /// Requires: `file` is open for reading.
  [[nodiscard]] static Result<Document> load_internal(std::FILE* file);

  // ---- References and look-ups ----

  /// Follows references from `object` (at most 128); gives the id of the last reference
  /// followed (none when `object` is not a reference) and the final object.
  /// Errors: `ObjectNotFound` for a missing target, `ReferenceLimit` for a longer chain.
  [[nodiscard]] Result<std::pair<std::optional<ObjectId>, const Object*>> dereference(
      const Object& object) const;
  /// The object stored under `id`, dereferenced. `ObjectNotFound` when absent.
  [[nodiscard]] Result<const Object*> get_object(ObjectId id) const;
  /// The object stored under `id` (or under the last id its references lead to), for changes.
  [[nodiscard]] Result<Object*> get_object_mut(ObjectId id);
  /// `get_object`, which must give a dictionary (`Type` otherwise).
  [[nodiscard]] Result<const Dictionary*> get_dictionary(ObjectId id) const;
  /// The entry `key` of `dict` as a dictionary, given directly or by reference.
  /// Errors: `DictKey` when absent, the look-up's errors, `Type` for another kind.
  [[nodiscard]] Result<const Dictionary*> get_dict_in_dict(const Dictionary& dict,
                                                           BytesView key) const;
  /// The document catalog: the trailer's "Root" reference, which must lead to a dictionary.
  [[nodiscard]] Result<const Dictionary*> catalog() const;

  // ---- Pages ----

  /// Walks the page tree in page order.
  PageTreeIter page_iter() const;
  /// Page numbers from 1 to the pages' ids. Never fails; unusable tree entries are skipped.
  PageMap get_pages() const;
  /// The ids of the page's content streams, in order (empty when there are none).
  std::vector<ObjectId> get_page_contents(ObjectId page) const;
  /// The page's content streams decoded and joined (streams without a filter as they are).
  /// At most `decode_limit` bytes are returned.
  /// Errors: those of `decode_stream` for a stream that cannot be decoded (image data
  /// included: `Type`), and `ContentDecode` for one whose data gives not a byte but the
  /// decoder's complaint (either recorded as an error diagnostic too): undecoded bytes are
  /// never handed back as content.
  [[nodiscard]] Result<Bytes> get_page_content(ObjectId page) const;
  /// `stream` (the object `id`, when known) decoded to at most `limit` bytes; the decoders'
  /// warning about damaged data becomes a diagnostic. Errors: those of `Stream::decode`.
  [[nodiscard]] Result<Bytes> decode_stream(const Stream& stream, std::optional<ObjectId> id,
                                            std::uint64_t limit) const;
  PageResources get_page_resources(ObjectId page) const;
  /// The page's fonts, inherited by name from its ancestors (the nearest definition wins).
  FontMap get_page_fonts(ObjectId page) const;

  // ---- Text ----

  /// Decodes string bytes by a font's encoding name into UTF-8 text; never fails.
  static std::string decode_text(std::optional<std::string_view> encoding, BytesView bytes);
  /// The simple text of the given pages (numbers from 1), in the order given.
  /// Errors: `PageNumberNotFound`, `Syntax` ("missing font operand"), `Type`, and a limit
  /// (Error::limit) when the pages' decoded content together exceeds `decode_limit`, naming
  /// that budget and the page where it ran out.
  [[nodiscard]] Result<std::string> extract_text(std::span<const std::uint32_t> page_numbers) const;

  // ---- Outline ----

  /// Adds the destinations of a name-tree node (and its kids) to `destinations`.
  /// Errors: `Type` for a malformed "Kids", "Names" or "D" entry.
  [[nodiscard]] Result<void> get_named_destinations(
      const Dictionary& tree, destinations::NamedDestinations& destinations) const;
  /// One outline item: an `Entry`, or none when its named destination is unknown.
  [[nodiscard]] Result<std::optional<outlines::Outline>> get_outline(
      const Dictionary& item, destinations::NamedDestinations& destinations) const;
  /// The outline tree read from the catalog's "Outlines".
  [[nodiscard]] Result<std::vector<outlines::Outline>> get_outlines(
      destinations::NamedDestinations& destinations) const;
  /// The outline below `start` (a dictionary or a reference to one), appended to `gathered`.
  [[nodiscard]] Result<std::vector<outlines::Outline>> get_outlines(
      const Object* start, std::vector<outlines::Outline> gathered,
      destinations::NamedDestinations& destinations) const;
  /// The flat table of contents (title, level, page number) of the outline.
  [[nodiscard]] Result<toc::Toc> get_toc() const;
};

/// Yields the pages' ids in page order (depth first, kids in array order). Borrows the document.
/// A "Pages" node is entered once: listed again (a cycle, or a node shared by two parents) it is
/// skipped. Walks end within as many steps as the document has objects; "Pages" nodes nested
/// more than 256 deep are skipped. A page object listed twice is yielded twice.
class PageTreeIter {
 public:
  explicit PageTreeIter(const Document& document);

  /// The next page's id, or none when the walk is over (for good).
  std::optional<ObjectId> next();
  /// An estimate of the pages still to come (from the "Count" entries); only for reserving.
  std::size_t size_hint() const;

  /// The "Kids" array of the node `id`, when that is a direct array of a dictionary.
  static const Array* kids(const Document& document, ObjectId id);

 private:
  struct KidList {
    const Object* next = nullptr;
    const Object* end = nullptr;
    bool empty() const { return next == end; }
  };

  const Document* document_;
  KidList current_;
  std::vector<KidList> pending_;
  std::set<ObjectId> entered_;  // the "Pages" nodes whose kids were taken
  std::size_t steps_left_;
  bool done_ = false;
};

}  // namespace pdfweave
