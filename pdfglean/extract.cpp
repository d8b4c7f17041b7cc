#include "pdfglean/extract.hpp"

#include <cstdio>
#include <unordered_set>

#include "pdfglean/objects.hpp"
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
  for (int depth = 0; node != nullptr && depth < kMaxParentDepth && seen.insert(node).second; ++depth) {
    if (const Dictionary* r = get_opt_dict(doc, *node, "Resources")) return r;
    node = parent_of(doc, *node);
  }
  return nullptr;
}

// The page's content streams decoded and joined. A line break goes between two streams: one
// may end in the middle of a token ("ET" followed by "BT" must not read as "ETBT").
std::string page_content(const Document& doc, pdfweave::ObjectId page) {
  std::string out;
  for (const auto& id : doc.get_page_contents(page)) {
    auto object = doc.get_object(id);
    if (!object) continue;
    const pdfweave::Stream* stream = (*object)->if_stream();
    if (stream == nullptr) continue;
    if (!out.empty()) out += '\n';
    out += get_contents(*stream);
    if (out.size() > doc.decode_limit) {
      out.resize(doc.decode_limit);
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<double>> get_inherited(const Document& doc, const Dictionary& page, std::string_view key) {
  std::unordered_set<const Dictionary*> seen;
  const Dictionary* node = &page;
  for (int depth = 0; node != nullptr && depth < kMaxParentDepth && seen.insert(node).second; ++depth) {
    if (auto v = get_opt_floats(doc, *node, key)) return v;
    node = parent_of(doc, *node);
  }
  return std::nullopt;
}

DevResult output_doc(const Document& doc, OutputDev& device) {
  if (doc.trailer.has("Encrypt")) {
    std::fputs("Encrypted documents are not currently supported; see the issue report on "
               "encrypted PDF files.\n", stderr);
    return std::unexpected(OutputError::pdf_error("encrypted documents are not supported"));
  }
  const Dictionary empty;
  for (const auto& [number, id] : doc.get_pages()) {
    auto page = doc.get_dictionary(id);
    if (!page) continue;
    const Dictionary* resources = find_resources(doc, **page);
    MediaBox box{0, 0, 612, 792};
    if (auto mb = get_inherited(doc, **page, "MediaBox"); mb && mb->size() >= 4)
      box = {(*mb)[0], (*mb)[1], (*mb)[2], (*mb)[3]};
    ArtBox art;
    if (auto ab = get_opt_floats(doc, **page, "ArtBox"); ab && ab->size() >= 4)
      art = std::array<double, 4>{(*ab)[0], (*ab)[1], (*ab)[2], (*ab)[3]};
    if (auto r = device.begin_page(number, box, art); !r) return r;
    std::string content = page_content(doc, id);
    if (auto r = Processor::process_stream(doc, content, resources ? *resources : empty, device); !r) return r;
    if (auto r = device.end_page(); !r) return r;
  }
  return {};
}

std::expected<std::string, OutputError> extract_text_from_mem(std::string_view bytes) {
  std::string text;
  PlainTextOutput device(text);
  auto doc = Document::load_mem(bytes);
  if (!doc) return std::unexpected(OutputError::pdf_error(doc.error().to_string()));
  if (auto r = output_doc(*doc, device); !r) return std::unexpected(r.error());
  return text;
}

std::expected<std::string, OutputError> extract_text_from_mem(std::span<const uint8_t> bytes) {
  return extract_text_from_mem(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pdfglean
