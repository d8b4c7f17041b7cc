// A page's content streams, resources and fonts.
#include <unordered_set>

#include "pdfweave/document.hpp"

namespace pdfweave {
namespace {

// Adds the fonts of one resource dictionary to `fonts`. A "Font" entry that is missing,
// unresolvable or of another type adds nothing and is not reported.
void collect_fonts_from_resources(const Document& document, const Dictionary& resources,
                                  FontMap& fonts) {
  const Object* font = resources.find("Font");
  if (font == nullptr) return;
  const Dictionary* font_dict = font->if_dict();
  if (font_dict == nullptr) {
    const ObjectId* id = font->if_reference();
    if (id == nullptr) return;
    auto resolved = document.get_object(*id);
    if (!resolved || (*resolved)->if_dict() == nullptr) return;
    font_dict = (*resolved)->if_dict();
  }
  for (const auto& [name, value] : *font_dict) {
    const Dictionary* entry = value.if_dict();
    if (entry == nullptr) {
      if (const ObjectId* id = value.if_reference()) {
        auto dict = document.get_dictionary(*id);
        if (dict) entry = *dict;
      }
    }
    // The first font under a name is kept, so callers have to pass the nearest resources first. A
    // font that does not resolve is not entered, which leaves its name free for resources
    // collected later.
    if (fonts.contains(name)) continue;
    if (entry != nullptr) fonts.emplace(name, entry);
  }
}

}  // namespace

// "Contents" may be a reference to a stream, an array of references, or a reference to such an
// array; the loop follows references until it meets one of these. Array order and duplicates are
// kept.
std::vector<ObjectId> Document::get_page_contents(ObjectId page) const {
  std::vector<ObjectId> streams;
  auto dict = get_dictionary(page);
  if (!dict) return streams;
  const Object* current = (*dict)->find("Contents");
  std::size_t hops = 0;
  while (current != nullptr) {
    if (const ObjectId* id = current->if_reference()) {
      // An id that is absent from the document is listed as well; `get_page_content` passes over
      // it when the lookup fails.
      auto it = objects.find(*id);
      if (it == objects.end() || it->second.if_stream() != nullptr) {
        streams.push_back(*id);
        break;
      }
      // Ends references that lead to each other, such as 5 to 6 and back to 5, with an empty list.
      if (++hops >= limits::kMaxReferenceHops) break;
      current = &it->second;
    } else if (const Array* array = current->if_array()) {
      for (const Object& element : *array) {
        // Elements are not resolved here, and those that are not references are dropped.
        if (const ObjectId* id = element.if_reference()) streams.push_back(*id);
      }
      break;
    } else {
      break;
    }
  }
  return streams;
}

Result<Bytes> Document::get_page_content(ObjectId page) const {
  Bytes content;
  // The joined content is bounded (like one stream, and by the page-content ceiling), so a
  // page that lists one large stream many times cannot exhaust memory.
  const std::uint64_t ceiling = limits::page_content_limit_for(decode_limit);
  for (const ObjectId& id : get_page_contents(page)) {
    auto object = get_object(id);
    // A missing object or one that is no stream is skipped, unlike a stream that cannot be
    // decoded, which fails the whole page.
    if (!object) continue;
    const Stream* stream = (*object)->if_stream();
    if (stream == nullptr) continue;
    // Image data is no content: the page's text is behind a filter that is not read.
    if (stream->is_image_data()) {
      diagnostics.add(diagnostics::Severity::kError, "pdfweave::object",
                      "content stream cannot be decoded: " + stream->decode_failure(Error::type()),
                      id);
      return std::unexpected(Error::type());
    }
    // The subtraction cannot wrap, because the append below cuts each part to `room`. With a
    // ceiling of 100 and 90 bytes gathered, a 25-byte part adds 10, and the next stream found ends
    // the loop.
    std::uint64_t room = ceiling - content.size();
    if (room == 0) break;
    BytesView part = stream->content;
    // Declared outside the branch because `part` may view it until the append.
    Bytes decoded;
    if (stream->dict.has("Filter")) {
      // Undecoded bytes are not content: reading them as operations would give an empty page.
      // Nor is data of which the decoder reads not one byte: damaged, not empty.
      auto bytes = stream->decode(room);
      // Both conditions count: no bytes with a warning is a failure, while no bytes without one is
      // a stream that is really empty.
      if (bytes && bytes->bytes.empty() && bytes->warning) {
        diagnostics.add(diagnostics::Severity::kError, "pdfweave::object",
                        "content stream cannot be decoded: " + *bytes->warning, id);
        return std::unexpected(Error::content_decode());
      }
      if (!bytes) {
        diagnostics.add(diagnostics::Severity::kError, "pdfweave::object",
                        "content stream cannot be decoded: " + stream->decode_failure(bytes.error()),
                        id);
        return std::unexpected(std::move(bytes).error());
      }
      // Some bytes were decoded before the trouble, so they are used and the warning is recorded.
      if (bytes->warning) {
        diagnostics.add(diagnostics::Severity::kWarning, "pdfweave::object",
                        std::move(*bytes->warning), id);
      }
      decoded = std::move(bytes->bytes);
      part = decoded;
    }
    content.append(
        part.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, part.size()))));
  }
  return content;
}

// The caller chooses the limit. An empty result with a warning counts as success here, in contrast
// to `get_page_content`.
Result<Bytes> Document::decode_stream(const Stream& stream, std::optional<ObjectId> id,
                                      std::uint64_t limit) const {
  auto decoded = stream.decode(limit);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  if (decoded->warning) {
    diagnostics.add(diagnostics::Severity::kWarning, "pdfweave::object",
                    std::move(*decoded->warning), id);
  }
  return std::move(decoded->bytes);
}

PageResources Document::get_page_resources(ObjectId page) const {
  PageResources result;
  auto dict = get_dictionary(page);
  if (!dict) return result;
  // `own` is set for a dictionary written directly in the page. A reference leaves it null and is
  // picked up by the walk below.
  if (const Object* own = (*dict)->find("Resources")) result.own = own->if_dict();
  // Parent chains that loop end at the first node seen twice.
  std::unordered_set<const Dictionary*> seen;
  // Starting at the page and not at its parent puts the page's own reference first in `inherited`,
  // followed by those of its ancestors, nearest first.
  const Dictionary* node = *dict;
  while (node != nullptr && seen.insert(node).second) {
    if (const Object* resources = node->find("Resources")) {
      if (const ObjectId* id = resources->if_reference()) result.inherited.push_back(*id);
    }
    const Object* parent = node->find("Parent");
    const ObjectId* parent_id = parent == nullptr ? nullptr : parent->if_reference();
    if (parent_id == nullptr) break;
    auto parent_dict = get_dictionary(*parent_id);
    node = parent_dict ? *parent_dict : nullptr;
  }
  return result;
}

// The page's direct resources go first, then the inherited ones from the page upwards. As the
// collector keeps the first font of a name, an F1 near the page hides an F1 of an ancestor.
FontMap Document::get_page_fonts(ObjectId page) const {
  FontMap fonts;
  PageResources resources = get_page_resources(page);
  if (resources.own != nullptr) collect_fonts_from_resources(*this, *resources.own, fonts);
  for (const ObjectId& id : resources.inherited) {
    auto dict = get_dictionary(id);
    if (dict) collect_fonts_from_resources(*this, **dict, fonts);
  }
  return fonts;
}

}  // namespace pdfweave
