/*
 * Holds the state one extraction shares across pages: caches of fonts, colour spaces, maps and
 * stream bytes, and the budgets that bound the work. begin_page resets the page's counters, then
 * the spend functions draw on page and document budgets together until one of them runs out. A
 * spent page budget sets a flag that holds until the next begin_page, while a spent document
 * budget is reported to the caller, who turns it into an error through refusal. The caches are
 * keyed by the addresses of objects in the borrowed document or by name, and several keep failures
 * too, so a broken resource is read and reported once.
 */
#include "pdfglean/extraction.hpp"

#include <fmt/format.h>

#include "pdfglean/cid_collections.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/limits.hpp"
#include "pdfglean/make_colorspace.hpp"
#include "pdfglean/predefined_cmaps.hpp"
#include "pdfweave/filters/decoders.hpp"

namespace pdfglean {

using pdfweave::Dictionary;
using pdfweave::Object;
using pdfweave::Stream;
using pdfweave::diagnostics::Severity;

// Each document budget is computed from the source size and then copied into its "left" counter.
// The copies read members initialised just before them, so the declaration order in the class must
// keep each budget ahead of its counter.
Extraction::Extraction(const pdfweave::Document& doc)
    : doc_(doc),
      document_decode_(limits::document_decode_budget_for(doc.source_size)),
      decode_left_(document_decode_),
      document_stream_(limits::document_stream_budget_for(doc.source_size)),
      stream_left_(document_stream_),
      parsed_budget_(limits::parsed_content_budget_for(doc.source_size)),
      collection_dir_(cid_collections::kDefaultDirectory),
      cmap_dir_(predefined_cmaps::kDefaultDirectory),
      document_operations_(limits::document_operation_budget_for(doc.source_size)),
      document_left_(document_operations_),
      document_text_(limits::document_text_budget_for(doc.source_size)),
      document_text_left_(document_text_),
      document_read_(limits::document_read_budget_for(doc.source_size)),
      document_read_left_(document_read_),
      unicode_budget_(limits::unicode_code_budget_for(doc.source_size)),
      unicode_left_(unicode_budget_) {}

// A failed read is stored as a null pointer, so the warning appears once per name and later calls
// return null without touching the disk. Names already looked up are not read again, so
// set_cmap_dir has to come before the first request to affect them.
std::shared_ptr<const CodeLookup> Extraction::predefined_cmap(const std::string& name) {
  if (auto it = cmaps_.find(name); it != cmaps_.end()) return it->second;
  std::shared_ptr<const CodeLookup> mapping;
  if (auto read = predefined_cmaps::read(cmap_dir_, name)) {
    mapping = std::make_shared<const CodeLookup>(*read);
  } else {
    doc_.diagnostics.add(Severity::kWarning, "pdfglean",
                         fmt::format("CMap {} not read ({}); codes are read as Identity-H: "
                                     "install Debian's poppler-data",
                                     name, read.error()));
  }
  cmaps_.emplace(name, mapping);
  return mapping;
}

// Works as predefined_cmap does, null result included, but reports an error rather than a warning
// because the affected fonts show no text at all.
std::shared_ptr<const std::vector<uint32_t>> Extraction::cid_collection(
    const std::string& ordering) {
  if (auto it = collections_.find(ordering); it != collections_.end()) return it->second;
  std::shared_ptr<const std::vector<uint32_t>> table;
  if (auto read = cid_collections::read_table(collection_dir_, ordering)) {
    table = std::make_shared<const std::vector<uint32_t>>(std::move(*read));
  } else {
    doc_.diagnostics.add(
        Severity::kError, "pdfglean",
        fmt::format("fonts of the Adobe-{} collection without a ToUnicode map show no text: "
                    "their CID-to-Unicode table is missing ({}); install Debian's poppler-data",
                    ordering, read.error()));
  }
  collections_.emplace(ordering, table);
  return table;
}

namespace {

// At most `limit` of `bytes`, and whether that cut them.
StreamBytes within(std::shared_ptr<const std::string> owned, std::string_view bytes,
                   std::uint64_t limit) {
  // Exactly `limit` bytes count as whole: with a limit of 4, four bytes come back uncut, while
  // five come back as the first four with `cut` set. Moving `owned` leaves the view valid, since
  // the string itself stays where it is.
  if (bytes.size() <= limit) return StreamBytes{std::move(owned), bytes, false};
  return StreamBytes{std::move(owned), bytes.substr(0, static_cast<std::size_t>(limit)), true};
}

}  // namespace

// Tries the cheap sources first: cached bytes, then unfiltered content viewed in place, neither of
// which costs decode budget. Only a real decode is charged, by the size of its output.
Lookup<StreamBytes> Extraction::contents(const Stream& stream, std::optional<pdfweave::ObjectId> id,
                                         bool keep, std::uint64_t limit) {
  if (auto bytes = cached(stream)) return within(bytes, *bytes, limit);
  if (!stream.dict.has("Filter")) return within(nullptr, stream.content, limit);
  if (stream.is_image_data()) return std::unexpected(std::string("image data"));
  // Using the budget up exactly is not an error; the next stream that needs decoding is what
  // fails. The first budget to run out stays recorded for decode_refusal, even if the other
  // follows.
  if (decode_left_ == 0) {
    if (!decode_spent_) decode_spent_by_ = Budget::kDecoded;
    decode_spent_ = true;
    return std::unexpected(refusal(Budget::kDecoded).detail());
  }
  std::uint64_t most = std::min(doc_.decode_limit, decode_left_);
  // Past a caller's limit one byte more is read, so that a stream that holds more is known to
  // be cut; the decoders' complaint about that limit would only repeat what the caller says.
  bool bounded = limit <= most;
  // With a limit of 100, up to 101 bytes are requested, and the extra byte is what lets within
  // report a cut. A limit above `most` gives way to `most`, and the decoder's complaint is then
  // kept as a diagnostic.
  auto decoded = stream.decode(bounded ? limit + 1 : most);
  // Undecoded bytes are never read as content, fonts or maps.
  if (!decoded) {
    return std::unexpected("stream cannot be decoded: " + stream.decode_failure(decoded.error()));
  }
  if (decoded->warning &&
      !(bounded && *decoded->warning == pdfweave::filters::limit_error_text(limit + 1))) {
    doc_.diagnostics.add(Severity::kWarning, "pdfweave::object", std::move(*decoded->warning), id);
  }
  std::string out = std::move(decoded->bytes);
  // When the limit equals the budget left, the extra byte can make the output one larger than the
  // counter; the min stops the unsigned subtraction from wrapping.
  decode_left_ -= std::min<std::uint64_t>(decode_left_, out.size());
  auto bytes = std::make_shared<const std::string>(std::move(out));
  // A bounded decode may be incomplete, and a later caller with a higher limit would take it for
  // the whole stream, so it is not cached.
  if (keep && !bounded) remember(&stream, bytes);
  return within(bytes, *bytes, limit);
}

std::shared_ptr<const std::string> Extraction::cached(const Stream& stream) {
  auto it = cache_.find(&stream);
  if (it == cache_.end()) return nullptr;
  // splice moves the node to the front without invalidating iterators, so the `use` stored in the
  // cache entry still points at it.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.bytes;
}

// A request larger than what is left empties the counter, so later non-zero requests fail as well.
// It shares decode_spent_ with contents, which is how decode_budget_spent covers both budgets.
bool Extraction::spend_streamed(std::uint64_t n) {
  if (n > stream_left_) {
    stream_left_ = 0;
    if (!decode_spent_) decode_spent_by_ = Budget::kStreamed;
    decode_spent_ = true;
    return false;
  }
  stream_left_ -= n;
  return true;
}

// Raises the budget and the amount left by the same number, so what the page has already spent
// stays spent. The budget totals are kept for the messages of stop_page.
void Extraction::add_page_content(std::uint64_t bytes) {
  std::uint64_t more = limits::kPageOperationsPerByte * bytes;
  page_budget_ += more;
  page_left_ += more;
  std::uint64_t text = limits::kPageTextPerByte * bytes;
  page_text_budget_ += text;
  page_text_left_ += text;
  std::uint64_t read = limits::kPageReadPerByte * bytes;
  page_read_budget_ += read;
  page_read_left_ += read;
}

std::shared_ptr<const ParsedContent> Extraction::parsed(const Stream& stream) {
  auto it = parsed_.find(&stream);
  if (it == parsed_.end()) return nullptr;
  parsed_uses_.splice(parsed_uses_.begin(), parsed_uses_, it->second.use);
  return it->second.content;
}

void Extraction::remember_parsed(const Stream* stream,
                                 std::shared_ptr<const ParsedContent> content) {
  // Content larger than the whole budget is turned away before the loop, which would otherwise
  // evict everything and still not make room.
  if (content->footprint > parsed_budget_ || parsed_.contains(stream)) return;
  // With a budget of 100, entries of 40 (oldest) and 50 kept, and 30 arriving, the total of 120 is
  // too much; dropping the 40 leaves 80 and the loop ends.
  while (parsed_bytes_ + content->footprint > parsed_budget_ && !parsed_uses_.empty()) {
    auto oldest = parsed_.find(parsed_uses_.back());
    parsed_bytes_ -= oldest->second.content->footprint;
    parsed_.erase(oldest);
    parsed_uses_.pop_back();
  }
  // The list node must exist before the map entry that stores its iterator, and the footprint must
  // be read before `content` is moved away.
  parsed_uses_.push_front(stream);
  parsed_bytes_ += content->footprint;
  parsed_.emplace(stream, KeptParsed{std::move(content), parsed_uses_.begin()});
}

// Evicts as remember_parsed does, measured in decoded bytes. Readers that still hold an evicted
// string keep it alive through their shared pointer.
void Extraction::remember(const Stream* stream, std::shared_ptr<const std::string> bytes) {
  if (bytes->size() > limits::kStreamCacheBytes) return;
  while (cached_bytes_ + bytes->size() > limits::kStreamCacheBytes && !uses_.empty()) {
    auto oldest = cache_.find(uses_.back());
    cached_bytes_ -= oldest->second.bytes->size();
    cache_.erase(oldest);
    uses_.pop_back();
  }
  uses_.push_front(stream);
  cached_bytes_ += bytes->size();
  cache_.emplace(stream, Cached{std::move(bytes), uses_.begin()});
}

std::shared_ptr<PdfFont> Extraction::font(const Dictionary& dict,
                                          std::optional<pdfweave::ObjectId> id) {
  // The key is the dictionary's address, so `id` matters only on the call that builds the font.
  if (auto it = fonts_.find(&dict); it != fonts_.end()) return it->second;
  std::shared_ptr<PdfFont> font = make_font(*this, dict, id);
  fonts_.emplace(&dict, font);
  return font;
}

const std::shared_ptr<const ColorSpace>& Extraction::device_gray() {
  static const std::shared_ptr<const ColorSpace> gray =
      std::make_shared<const ColorSpace>(DeviceGray{});
  return gray;
}

// The device names and Pattern are matched before the resources are consulted, so a resource entry
// with one of these names is not looked at. Other names are cached by the object they lead to,
// which lets different names share one space.
Lookup<std::shared_ptr<const ColorSpace>> Extraction::colorspace(std::string_view name,
                                                                 const Dictionary& resources) {
  static const auto rgb = std::make_shared<const ColorSpace>(DeviceRGB{});
  static const auto cmyk = std::make_shared<const ColorSpace>(DeviceCMYK{});
  static const auto pattern = std::make_shared<const ColorSpace>(PatternSpace{});
  if (name == "DeviceGray") return device_gray();
  if (name == "DeviceRGB") return rgb;
  if (name == "DeviceCMYK") return cmyk;
  if (name == "Pattern") return pattern;
  auto entry = colorspace_entry(doc_, name, resources);
  if (!entry) return std::unexpected(entry.error());
  if (auto it = spaces_.find(*entry); it != spaces_.end()) return it->second;
  // A placeholder, since the type needs a value; both branches below replace it. A failed build is
  // stored as well and returned to later callers.
  Lookup<std::shared_ptr<const ColorSpace>> built = std::unexpected(std::string());
  if (auto space = colorspace_from_entry(*this, name, **entry)) {
    built = std::make_shared<const ColorSpace>(std::move(*space));
  } else {
    built = std::unexpected(std::move(space).error());
  }
  return spaces_.emplace(*entry, std::move(built)).first->second;
}

// Returns a reference into the map, which stays valid as further entries are added because
// unordered_map does not move its elements. A font without the entry gets a successful null,
// distinct from the error of a refused map.
const Lookup<SharedUnicodeMap>& Extraction::unicode_map(const Dictionary& font) {
  static const Lookup<SharedUnicodeMap> none = SharedUnicodeMap();
  const Object* entry = font.find("ToUnicode");
  if (entry == nullptr) return none;
  auto target = follow(doc_, *entry);
  // When the reference cannot be followed, the entry itself serves as the key, so that failure is
  // remembered too.
  const Object* key = target ? *target : entry;
  if (auto it = maps_.find(key); it != maps_.end()) return it->second;
  return maps_.emplace(key, read_unicode_map(*this, font)).first->second;
}

// Sets the counters to their base amounts first and adds the share for the content last; the other
// order would lose that share. Clearing page_forms_ lets a form seen on an earlier page raise this
// page's budgets again.
void Extraction::begin_page(std::uint32_t number, std::uint64_t content_bytes) {
  page_ = number;
  page_budget_ = limits::kPageOperations;
  page_left_ = page_budget_;
  page_text_budget_ = limits::kPageTextBytes;
  page_text_left_ = page_text_budget_;
  page_read_budget_ = limits::kPageReadBytes;
  page_read_left_ = page_read_budget_;
  page_stopped_ = false;
  page_forms_.clear();
  add_page_content(content_bytes);
}

void Extraction::run_form(const Stream& form, std::uint64_t bytes) {
  // The budgets grow with a form's bytes once; each paint spends from them again.
  if (page_forms_.insert(&form).second) add_page_content(bytes);
}

// The spend functions test the flag before they can get here, so a page is reported once, for
// whichever budget ran out first, and the other two stop with it.
void Extraction::stop_page(std::string why) {
  page_stopped_ = true;
  doc_.diagnostics.add(Severity::kError, "pdfglean",
                       fmt::format("page {}: {}; the rest of the page is skipped", page_, why));
}

// The document's budget is tested first, so its exhaustion is reported even on a stopped page. A
// refused request is not deducted from the page: with 5 left, a request for 5 passes and the next
// one stops the page.
Extraction::Spent Extraction::spend_operation(std::uint64_t n) {
  if (n > document_left_) {
    document_left_ = 0;
    return Spent::kDocument;
  }
  if (page_stopped_) return Spent::kPage;
  if (n > page_left_) {
    stop_page(fmt::format("content operations exceed the page's budget of {}", page_budget_));
    return Spent::kPage;
  }
  document_left_ -= n;
  page_left_ -= n;
  return Spent::kNo;
}

Extraction::Spent Extraction::spend_read(std::uint64_t bytes) {
  if (bytes > document_read_left_) {
    document_read_left_ = 0;
    // Keeps the failure visible through read_budget_spent to code that did not receive this return
    // value.
    read_spent_ = true;
    return Spent::kDocument;
  }
  if (page_stopped_) return Spent::kPage;
  if (bytes > page_read_left_) {
    stop_page(fmt::format("content read exceeds the page's budget of {} bytes", page_read_budget_));
    return Spent::kPage;
  }
  document_read_left_ -= bytes;
  page_read_left_ -= bytes;
  return Spent::kNo;
}

Extraction::Spent Extraction::spend_text(std::uint64_t bytes) {
  if (bytes > document_text_left_) {
    document_text_left_ = 0;
    return Spent::kDocument;
  }
  if (page_stopped_) return Spent::kPage;
  if (bytes > page_text_left_) {
    stop_page(fmt::format("text exceeds the page's budget of {} bytes", page_text_budget_));
    return Spent::kPage;
  }
  document_text_left_ -= bytes;
  page_text_left_ -= bytes;
  return Spent::kNo;
}

// Only builds the error; stopping is up to the caller. The messages quote the full budgets, not
// what is left, and the page is the one last given to begin_page. A new Budget value needs a case
// here, or its message starts with an empty clause.
OutputError Extraction::refusal(Budget budget) const {
  std::string what;
  switch (budget) {
    case Budget::kDecoded:
      what = fmt::format("its fonts, forms and other resources decode to more than {} bytes",
                         document_decode_);
      break;
    case Budget::kStreamed:
      what = fmt::format("its pages' content decodes to more than {} bytes", document_stream_);
      break;
    case Budget::kRead:
      what = fmt::format("its pages read more than {} bytes of content", document_read_);
      break;
    case Budget::kOperations:
      what = fmt::format("its pages run more than {} content operations", document_operations_);
      break;
    case Budget::kText:
      what = fmt::format("its pages give more than {} bytes of text", document_text_);
      break;
  }
  return OutputError::budget_error(
      fmt::format("{}, the budget for a file of this size; it ran out on page {}", what, page_));
}

// Takes the page number as an argument rather than from page_, and leaves page_stopped_ alone. The
// diagnostic is formatted before `reason` is moved into the list.
void Extraction::fail_page(std::uint32_t number, std::string reason,
                           std::string_view consequence) {
  doc_.diagnostics.add(Severity::kError, "pdfglean",
                       fmt::format("page {}: {}; {}", number, reason, consequence));
  failed_.push_back({number, std::move(reason)});
}

// Unlike the other budgets, a refusal leaves the counter as it was: with 10 left, 12 is refused
// but a following 8 succeeds and leaves 2.
bool Extraction::spend_unicode_codes(std::uint64_t n) {
  if (n > unicode_left_) return false;
  unicode_left_ -= n;
  return true;
}

}  // namespace pdfglean
