#pragma once
// What one text extraction of one document keeps and spends: fonts built once and shared by
// every page, the font resources they share (read once, see shared_resource), colour spaces
// shared by the graphics states that select them, decoded streams kept so that content shared
// by pages or forms is decoded once, content kept parsed so that a form painted again (or page
// content shown again) is not lexed again, and the budgets of limits.hpp. Diagnostics go to the
// document's list.
//
// Thread-safety: one extraction runs on one thread. Borrows the document, which must outlive
// the extraction and everything built through it (fonts borrow their dictionaries from it).

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/code_lookup.hpp"
#include "pdfglean/colorspace.hpp"
#include "pdfglean/document_text.hpp"
#include "pdfglean/fwd.hpp"
#include "pdfglean/objects.hpp"
#include "pdfglean/output_error.hpp"
#include "pdfglean/parsed_content.hpp"
#include "pdfglean/unicode_map.hpp"
#include "pdfweave/document.hpp"

namespace pdfglean {

/// The bytes of a stream as text extraction reads them: owned (decoded, shared with the cache)
/// or a view of the stream's own content. Valid while the document lives.
struct StreamBytes {
  std::shared_ptr<const std::string> owned;
  std::string_view bytes;
  /// The bytes stop at the limit asked for; the stream holds more.
  bool cut = false;
};

/// A ToUnicode map shared by the fonts that use it; null for a font without one.
using SharedUnicodeMap = std::shared_ptr<const UnicodeMap>;

class Extraction {
 public:
  explicit Extraction(const pdfweave::Document& doc);
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  const pdfweave::Document& doc() const { return doc_; }
  pdfweave::diagnostics::Diagnostics& diagnostics() const { return doc_.diagnostics; }

  /// The stream's bytes: decoded through its filters when it names any, else as stored.
  /// Decoded once while it stays in the cache; `keep` false decodes without caching (a page's
  /// own content, read once; a resource that is kept in its parsed form). At most `limit`
  /// bytes are read (a font resource's limit of limits.hpp): past it the bytes stop and `cut`
  /// is set, without a diagnostic (the caller says what was cut).
  /// Errors: image data (never decoded), a stream that cannot be decoded (an unsupported
  /// filter, a broken predictor), or the document's decode budget is spent
  /// (`decode_budget_spent` stays true: only that error fails the whole extraction).
  [[nodiscard]] Lookup<StreamBytes> contents(const pdfweave::Stream& stream,
                                             std::optional<pdfweave::ObjectId> id = std::nullopt,
                                             bool keep = true,
                                             std::uint64_t limit = UINT64_MAX);
  bool decode_budget_spent() const { return decode_spent_; }

  /// The decoded bytes of `stream` when the cache holds them (null otherwise).
  std::shared_ptr<const std::string> cached(const pdfweave::Stream& stream);

  /// The operations of `stream` when they are kept parsed (null otherwise).
  std::shared_ptr<const ParsedContent> parsed(const pdfweave::Stream& stream);
  /// Keeps `content` as the operations of `stream` (the least recently run go first past
  /// `parsed_budget`).
  void remember_parsed(const pdfweave::Stream* stream, std::shared_ptr<const ParsedContent> content);
  /// The footprint that the parsed content kept may take (limits::parsed_content_budget_for).
  std::uint64_t parsed_budget() const { return parsed_budget_; }
  /// Keeps `bytes` as the decoded content of `stream` (least recently used ones go first).
  void remember(const pdfweave::Stream* stream, std::shared_ptr<const std::string> bytes);
  /// Takes `n` streamed bytes of page content from the document's budget of them (page content
  /// is decoded again for each page that shows it, not held); false (the budget spent, and
  /// `decode_budget_spent` true) when fewer are left.
  bool spend_streamed(std::uint64_t n);
  std::uint64_t document_stream_budget() const { return document_stream_; }

  /// The font of a font dictionary, built the first time and shared afterwards.
  std::shared_ptr<PdfFont> font(const pdfweave::Dictionary& dict,
                                std::optional<pdfweave::ObjectId> id = std::nullopt);
  /// The colour space named `name` under `resources` (make_colorspace), built once per entry.
  [[nodiscard]] Lookup<std::shared_ptr<const ColorSpace>> colorspace(
      std::string_view name, const pdfweave::Dictionary& resources);
  /// The ToUnicode map of a font dictionary's entry, read once per stream and shared by the
  /// fonts that use it (a refused map is refused once); null without one. See get_unicode_map.
  [[nodiscard]] const Lookup<SharedUnicodeMap>& unicode_map(const pdfweave::Dictionary& font);

  /// What `make` makes of a font resource that fonts may share (a W array, a CMap, a font
  /// program, a Differences array), made the first time and shared afterwards: keyed by the
  /// resource's object (`key`, the object a reference leads to, so that every font that refers
  /// to it finds one entry) and by `kind`, which names what is made and everything besides the
  /// object that it depends on. The refusal is kept as well. `T` must be the same for a kind.
  template <class T, class Make>
  Lookup<std::shared_ptr<const T>> shared_resource(std::string kind, const void* key,
                                                   Make make) {
    auto entry = std::make_pair(std::move(kind), key);
    if (auto it = resources_.find(entry); it != resources_.end())
      return *std::static_pointer_cast<const Lookup<std::shared_ptr<const T>>>(it->second);
    auto made = std::make_shared<const Lookup<std::shared_ptr<const T>>>(make());
    resources_.emplace(std::move(entry), made);
    return *made;
  }

  /// The CID-to-Unicode table of the Adobe collection `ordering` (cid_collections.hpp), read
  /// once per extraction; none when it cannot be read, which an error diagnostic says once
  /// (the package that ships the tables is missing).
  std::shared_ptr<const std::vector<uint32_t>> cid_collection(const std::string& ordering);
  /// Where the collections' tables are read from (cid_collections::kDefaultDirectory).
  void set_cid_collection_dir(std::filesystem::path dir) { collection_dir_ = std::move(dir); }
  /// The predefined CMap `name` (predefined_cmaps.hpp) ready for look-up, read once per
  /// extraction and shared by the fonts that use it; none when it cannot be read, which a
  /// warning diagnostic says once.
  std::shared_ptr<const CodeLookup> predefined_cmap(const std::string& name);
  /// Where predefined CMaps are read from (predefined_cmaps::kDefaultDirectory).
  void set_cmap_dir(std::filesystem::path dir) { cmap_dir_ = std::move(dir); }

  /// DeviceGray, which every graphics state starts with.
  static const std::shared_ptr<const ColorSpace>& device_gray();

  // ---- Operation budgets ----

  enum class Spent { kNo, kPage, kDocument };
  /// Starts page `number`, whose content streams hold `content_bytes` (more may be added as
  /// they are read: `add_page_content`).
  void begin_page(std::uint32_t number, std::uint64_t content_bytes);
  /// `bytes` more of the page's content were read: the page's budget grows with them.
  void add_page_content(std::uint64_t bytes);
  /// A form of `bytes` runs on the current page; the first run adds to the page's budget.
  void run_form(const pdfweave::Stream& form, std::uint64_t bytes);
  /// Takes `n` operations from the page's and the document's budgets (an operation counts one,
  /// and each element of a TJ array one more); once one is spent, says which (the page's is
  /// recorded as an error diagnostic once).
  Spent spend_operation(std::uint64_t n = 1);
  /// Takes `bytes` of content read (lexed: a page's content streams, each paint of a form that
  /// is not kept parsed) from the page's and the document's budgets of it, as spend_operation
  /// does with operations.
  Spent spend_read(std::uint64_t bytes);
  std::uint64_t document_read_budget() const { return document_read_; }
  /// True once the document's budget of content read is spent: the extraction fails.
  bool read_budget_spent() const { return read_spent_; }
  /// Takes `bytes` of text that a shown glyph produces from the page's and the document's
  /// budgets of text, as spend_operation does with operations: every paint of a form counts.
  Spent spend_text(std::uint64_t bytes);
  /// True once one of the current page's budgets is spent: the rest of the page is skipped.
  bool page_stopped() const { return page_stopped_; }
  std::uint64_t document_operation_budget() const { return document_operations_; }
  std::uint64_t document_text_budget() const { return document_text_; }
  std::uint64_t document_decode_budget() const { return document_decode_; }

  // ---- Refusal ----

  /// The document's budgets whose exhaustion fails the extraction: what its streams other than
  /// page content decode to (contents), what page content decodes to (spend_streamed), content
  /// read, operations and text.
  enum class Budget { kDecoded, kStreamed, kRead, kOperations, kText };
  /// The error that fails the extraction once `budget` is spent: a BudgetError that names the
  /// budget and the current page ("its pages' content decodes to more than N bytes, the budget
  /// for a file of this size; it ran out on page 7").
  OutputError refusal(Budget budget) const;
  /// The refusal for whichever decode budget ran out first. Requires: decode_budget_spent().
  OutputError decode_refusal() const { return refusal(decode_spent_by_); }

  // ---- Failed pages ----

  /// Records page `number` as failed: its text is missing or cut short, for `reason`; an error
  /// diagnostic says so too, with the `consequence` ("its text is skipped").
  void fail_page(std::uint32_t number, std::string reason, std::string_view consequence);
  const std::vector<PageFailure>& failed_pages() const { return failed_; }

  /// Takes `n` codes of the document's ToUnicode budget; false (nothing taken) when fewer are
  /// left. `unicode_codes_left` is what a map may still hold.
  bool spend_unicode_codes(std::uint64_t n);
  std::uint64_t unicode_codes_left() const { return unicode_left_; }
  std::uint64_t unicode_code_budget() const { return unicode_budget_; }

 private:
  struct Cached {
    std::shared_ptr<const std::string> bytes;
    std::list<const pdfweave::Stream*>::iterator use;
  };
  const pdfweave::Document& doc_;
  std::unordered_map<const pdfweave::Stream*, Cached> cache_;
  std::list<const pdfweave::Stream*> uses_;  // most recent first
  std::uint64_t cached_bytes_ = 0;
  std::uint64_t document_decode_;
  std::uint64_t decode_left_;
  bool decode_spent_ = false;
  Budget decode_spent_by_ = Budget::kDecoded;
  std::uint64_t document_stream_;
  std::uint64_t stream_left_;

  struct KeptParsed {
    std::shared_ptr<const ParsedContent> content;
    std::list<const pdfweave::Stream*>::iterator use;
  };
  std::unordered_map<const pdfweave::Stream*, KeptParsed> parsed_;
  std::list<const pdfweave::Stream*> parsed_uses_;  // most recent first
  std::uint64_t parsed_budget_;
  std::uint64_t parsed_bytes_ = 0;

  std::unordered_map<const pdfweave::Dictionary*, std::shared_ptr<PdfFont>> fonts_;
  std::unordered_map<const pdfweave::Object*, Lookup<std::shared_ptr<const ColorSpace>>> spaces_;
  std::unordered_map<const pdfweave::Object*, Lookup<SharedUnicodeMap>> maps_;
  std::map<std::pair<std::string, const void*>, std::shared_ptr<const void>> resources_;
  std::filesystem::path collection_dir_;
  std::map<std::string, std::shared_ptr<const std::vector<uint32_t>>> collections_;
  std::filesystem::path cmap_dir_;
  std::map<std::string, std::shared_ptr<const CodeLookup>> cmaps_;

  std::uint64_t document_operations_;
  std::uint64_t document_left_;
  std::uint32_t page_ = 0;
  std::uint64_t page_budget_ = 0;
  std::uint64_t page_left_ = 0;
  std::uint64_t document_text_;
  std::uint64_t document_text_left_;
  std::uint64_t page_text_budget_ = 0;
  std::uint64_t page_text_left_ = 0;
  std::uint64_t document_read_;
  std::uint64_t document_read_left_;
  std::uint64_t page_read_budget_ = 0;
  std::uint64_t page_read_left_ = 0;
  bool read_spent_ = false;
  bool page_stopped_ = false;
  std::unordered_set<const pdfweave::Stream*> page_forms_;
  std::vector<PageFailure> failed_;

  // Stops the current page: `why` becomes an error diagnostic that names it.
  void stop_page(std::string why);

  std::uint64_t unicode_budget_;
  std::uint64_t unicode_left_;
};

}  // namespace pdfglean
