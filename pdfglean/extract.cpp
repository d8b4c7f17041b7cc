#include "pdfglean/extract.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <unordered_set>

#include "pdfglean/extraction.hpp"
#include "pdfglean/objects.hpp"
#include "pdfglean/page_content.hpp"
#include "pdfglean/parsed_content.hpp"
#include "pdfglean/plain_text_output.hpp"
#include "pdfglean/processor.hpp"

namespace pdfglean {
namespace {

using pdfweave::Dictionary;
using pdfweave::Document;

// Parent chains are followed at most this far (and never through a node twice).
constexpr int kMaxParentDepth = 64;

const Dictionary* parent_of(const Document& doc, const Dictionary& node) {
  const pdfweave::Object* parent = node.find("Parent");
  const pdfweave::ObjectId* id = parent ? parent->if_reference() : nullptr;
  if (id == nullptr) return nullptr;
  auto dict = doc.get_dictionary(*id);
  return dict ? *dict : nullptr;
}

const Dictionary* find_resources(const Document& doc, const Dictionary& page) {
  std::unordered_set<const Dictionary*> seen;
  const Dictionary* node = &page;
  for (int depth = 0; node != nullptr && depth < kMaxParentDepth && seen.insert(node).second;
       ++depth) {
    if (const Dictionary* r = get_opt_dict(doc, *node, "Resources")) return r;
    node = parent_of(doc, *node);
  }
  return nullptr;
}

// Only streams that several pages list (`uses` above 1) are worth keeping for the next page.
using StreamUses = std::map<pdfweave::ObjectId, int>;

std::vector<PageContent::Part> page_parts(const Document& doc, pdfweave::ObjectId page,
                                          const StreamUses& uses) {
  std::vector<PageContent::Part> parts;
  for (const auto& id : doc.get_page_contents(page)) {
    auto object = doc.get_object(id);
    if (!object || (*object)->if_stream() == nullptr) continue;
    parts.push_back({id, (*object)->if_stream(), uses.at(id) > 1});
  }
  return parts;
}

}  // namespace

std::optional<std::vector<double>> get_inherited(const Document& doc, const Dictionary& page,
                                                 std::string_view key) {
  std::unordered_set<const Dictionary*> seen;
  const Dictionary* node = &page;
  for (int depth = 0; node != nullptr && depth < kMaxParentDepth && seen.insert(node).second;
       ++depth) {
    if (auto v = get_opt_floats(doc, *node, key)) return v;
    node = parent_of(doc, *node);
  }
  return std::nullopt;
}

namespace {

// What the page loop saw: the pages that list content, and those of them of which nothing at
// all could be read (the first one's reason kept).
struct PageCounts {
  std::size_t with_content = 0;
  std::size_t unreadable = 0;
  std::string first_unreadable;
};

void count_unreadable(PageCounts& counts, const std::string& reason) {
  if (counts.unreadable++ == 0) counts.first_unreadable = reason;
}

// Starts the page on `device` with its MediaBox (inherited; US Letter without a usable one)
// and its own ArtBox.
DevResult begin_page(const Document& doc, const Dictionary& page, std::uint32_t number,
                     OutputDev& device) {
  MediaBox box{0, 0, 612, 792};
  if (auto mb = get_inherited(doc, page, "MediaBox"); mb && mb->size() >= 4)
    box = {(*mb)[0], (*mb)[1], (*mb)[2], (*mb)[3]};
  ArtBox art;
  if (auto ab = get_opt_floats(doc, page, "ArtBox"); ab && ab->size() >= 4)
    art = std::array<double, 4>{(*ab)[0], (*ab)[1], (*ab)[2], (*ab)[3]};
  return device.begin_page(number, box, art);
}

// The content stream that pages sharing it could run kept parsed: the page's only part, when
// other pages show it too (null otherwise).
const pdfweave::Stream* shared_single(const std::vector<PageContent::Part>& parts) {
  return parts.size() == 1 && parts[0].shared ? parts[0].stream : nullptr;
}

// Stray bytes skipped in the page's content: one diagnostic per content stream when there is
// one (pages that share it count in it), else per page.
void note_skipped(Extraction& x, std::uint64_t skipped, std::uint32_t number,
                  const std::vector<PageContent::Part>& parts) {
  if (skipped == 0) return;
  if (parts.size() == 1) {
    x.diagnostics().add(pdfweave::diagnostics::Severity::kWarning, "pdfglean",
                        fmt::format("content stream: {} bytes that start no token were skipped",
                                    skipped),
                        parts[0].id);
  } else {
    x.diagnostics().add(pdfweave::diagnostics::Severity::kWarning, "pdfglean",
                        fmt::format("page {}: {} bytes that start no token were skipped in its "
                                    "content",
                                    number, skipped));
  }
}

// The page's content read a piece at a time and run; content that other pages show is kept
// parsed when it reads whole. A page whose content cannot be read, or is cut at its ceiling,
// is recorded as failed in `x`.
DevResult run_streamed(Extraction& x, OutputDev& device, std::uint32_t number,
                       const std::vector<PageContent::Part>& parts, const Dictionary& resources,
                       PageCounts& counts) {
  auto content = PageContent::open(x, parts);
  if (!content) {
    // The page's text is lost, the rest of the document is not.
    count_unreadable(counts, content.error());
    x.fail_page(number, content.error(), "its text is skipped");
    return {};
  }
  x.begin_page(number, 0);
  // A token that never ends is held no longer than content that decodes that far would be.
  pdfweave::content::StreamingOperationReader reader(
      [&content](std::string& out) { return (*content)->refill(out); },
      static_cast<std::size_t>(pdfweave::limits::page_content_limit_for(x.doc().decode_limit)));
  const pdfweave::Stream* shared = shared_single(parts);
  std::optional<Recorder> recorder;
  if (shared != nullptr) recorder.emplace(x.parsed_budget());
  if (auto r = Processor::process_stream(x, reader, resources, device,
                                         recorder ? &*recorder : nullptr);
      !r) {
    return r;
  }
  note_skipped(x, reader.skipped(), number, parts);
  if ((*content)->nothing_decoded()) {
    count_unreadable(counts, "stream data does not decode");
    x.fail_page(number, "no content stream decodes", "it shows nothing");
  } else if ((*content)->cut()) {
    x.fail_page(number,
                fmt::format("its content is cut at the ceiling of {} bytes", (*content)->ceiling()),
                "the rest of the page is skipped");
  } else if (reader.gave_up()) {
    x.fail_page(number,
                fmt::format("its content holds a token longer than {} bytes",
                            pdfweave::limits::page_content_limit_for(x.doc().decode_limit)),
                "the rest of the page is skipped");
  }
  if (recorder && (*content)->clean() && !reader.gave_up()) {
    if (auto kept = recorder->finish((*content)->bytes(), reader.skipped())) {
      x.remember_parsed(shared, std::move(kept));
    }
  }
  return {};
}

// One page through `device`: its content kept parsed when another page ran it before, else
// read a piece at a time.
DevResult output_page(Extraction& x, OutputDev& device, std::uint32_t number,
                      pdfweave::ObjectId id, const StreamUses& uses, PageCounts& counts) {
  const Document& doc = x.doc();
  auto page = doc.get_dictionary(id);
  if (!page) return {};
  if (auto r = begin_page(doc, **page, number, device); !r) return r;
  if (!doc.get_page_contents(id).empty()) ++counts.with_content;
  const Dictionary empty;
  const Dictionary* found = find_resources(doc, **page);
  const Dictionary& resources = found ? *found : empty;
  auto parts = page_parts(doc, id, uses);
  const pdfweave::Stream* shared = shared_single(parts);
  if (auto parsed = shared ? x.parsed(*shared) : nullptr) {
    // Its run costs the page the operations and the text, as reading it did.
    x.begin_page(number, parsed->bytes);
    if (auto r = Processor::process_stream(x, *parsed, resources, device); !r) return r;
    note_skipped(x, parsed->skipped, number, parts);
  } else if (auto r = run_streamed(x, device, number, parts, resources, counts); !r) {
    return r;
  }
  // Content, a font or a colour space that could not be read for want of decode budget:
  // the document holds more than its size allows.
  if (x.decode_budget_spent()) return std::unexpected(x.decode_refusal());
  if (x.read_budget_spent()) return std::unexpected(x.refusal(Extraction::Budget::kRead));
  return device.end_page();
}

// Every page through `device` in page-number order (output_doc without its last check).
std::expected<PageCounts, OutputError> output_pages(Extraction& x, OutputDev& device) {
  const Document& doc = x.doc();
  if (doc.trailer.has("Encrypt")) {
    doc.diagnostics.add(pdfweave::diagnostics::Severity::kWarning, "pdfglean",
                        "Encrypted documents are not currently supported; see the issue report on "
                        "encrypted PDF files.");
    return std::unexpected(OutputError::pdf_error("encrypted documents are not supported"));
  }
  pdfweave::PageMap pages = doc.get_pages();
  StreamUses uses;
  for (const auto& [number, id] : pages) {
    for (const auto& stream : doc.get_page_contents(id)) ++uses[stream];
  }
  PageCounts counts;
  for (const auto& [number, id] : pages) {
    if (auto r = output_page(x, device, number, id, uses, counts); !r) {
      return std::unexpected(std::move(r).error());
    }
  }
  return counts;
}

}  // namespace

DevResult output_doc(const Document& doc, OutputDev& device) {
  Extraction x(doc);
  return output_doc(x, device);
}

DevResult output_doc(Extraction& x, OutputDev& device) {
  auto counts = output_pages(x, device);
  if (!counts) return std::unexpected(std::move(counts).error());
  // A document none of whose content could be read has no text: that is a failure, not an
  // empty success.
  if (counts->unreadable > 0 && counts->unreadable == counts->with_content) {
    return std::unexpected(OutputError::pdf_error(
        fmt::format("no page's content could be decoded ({})", counts->first_unreadable)));
  }
  return {};
}

std::expected<DocumentText, OutputError> extract_document_text(const Document& doc) {
  Extraction x(doc);
  DocumentText out;
  PlainTextOutput device(out.text);
  if (auto counts = output_pages(x, device); !counts) {
    return std::unexpected(std::move(counts).error());
  }
  out.failed_pages = x.failed_pages();
  return out;
}

std::expected<std::string, OutputError> extract_text(const Document& doc) {
  std::string text;
  PlainTextOutput device(text);
  if (auto done = output_doc(doc, device); !done) return std::unexpected(done.error());
  return text;
}

std::expected<std::string, OutputError> extract_text_from_mem(
    std::string_view bytes, pdfweave::diagnostics::Diagnostics& diagnostics) {
  auto doc = Document::load_mem(bytes);
  if (!doc) return std::unexpected(OutputError::pdf_error(doc.error().to_string()));
  auto text = extract_text(*doc);
  diagnostics = std::move(doc->diagnostics);
  return text;
}

std::expected<std::string, OutputError> extract_text_from_mem(std::string_view bytes) {
  pdfweave::diagnostics::Diagnostics ignored;
  return extract_text_from_mem(bytes, ignored);
}

std::expected<std::string, OutputError> extract_text_from_mem(std::span<const uint8_t> bytes) {
  return extract_text_from_mem(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pdfglean
