/*
 * Flattens a document's outline into table-of-contents entries and renders them for debugging. The
 * outline tree is walked first, collecting a page reference and nesting level per raw title; page
 * references are then turned into page numbers, and only then are the titles decoded to UTF-8. An
 * item that cannot be matched to a page is dropped silently, while a UTF-16 title of odd length is
 * reported among the errors.
 */
#include "pdfweave/toc.hpp"

#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "pdfweave/document.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave {
namespace toc {

std::string TocType::debug_string() const {
  return fmt::format("TocType {{ level: {}, title: {}, page: {} }}", level,
                     platform::text::debug_quoted(title), page);
}

std::string debug_string(std::span<const TocType> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i].debug_string();
  }
  out += "]";
  return out;
}

}  // namespace toc

namespace {

struct OutlinePage {
  ObjectId page;
  std::size_t level;
};

// Title bytes to (page, level), in first-insertion order; a repeated title replaces the value.
class OutlinePageMap {
 public:
  // The index stores each title's position in the vector, so entries must never be reordered or
  // erased. Recording "Intro" to page A, "Notes" to B, then "Intro" to C leaves "Intro" to C first
  // and "Notes" second.
  void record(const Bytes& title, OutlinePage value) {
    auto [it, inserted] = index_.emplace(title, entries_.size());
    if (inserted) {
      entries_.emplace_back(title, value);
    } else {
      entries_[it->second].second = value;
    }
  }
  const std::vector<std::pair<Bytes, OutlinePage>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<Bytes, OutlinePage>> entries_;
  std::unordered_map<Bytes, std::size_t> index_;
};

void setup_outline_page_ids(const std::vector<outlines::Outline>& items, std::size_t level,
                            OutlinePageMap& map) {
  for (const outlines::Outline& item : items) {
    // An item is either a list of children or a single entry, which is why the entry is
    // dereferenced unchecked after this branch. A list records nothing itself; it only deepens the
    // level.
    if (const auto* children = item.if_children()) {
      setup_outline_page_ids(*children, level + 1, map);
      continue;
    }
    const destinations::Destination& destination = *item.if_entry();
    const Object* title = destination.title();
    const Object* page = destination.page();
    // Items whose title is not a string or whose page is not a reference cannot be placed.
    if (title == nullptr || title->if_string() == nullptr || page == nullptr ||
        page->if_reference() == nullptr) {
      continue;
    }
    map.record(title->if_string()->bytes, OutlinePage{*page->if_reference(), level});
  }
}

std::string byte_list(BytesView bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}", static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

}  // namespace

Result<toc::Toc> Document::get_toc() const {
  toc::Toc result;
  destinations::NamedDestinations destinations;
  auto outline = get_outlines(destinations);
  if (!outline) return std::unexpected(std::move(outline).error());

  OutlinePageMap titles;
  setup_outline_page_ids(*outline, 1, titles);

  std::map<ObjectId, std::uint32_t> page_numbers;
  // Inverts the number-to-id map, because destinations name pages by object id.
  for (const auto& [number, id] : get_pages()) page_numbers.insert_or_assign(id, number);

  for (const auto& [title, value] : titles.entries()) {
    auto page = page_numbers.find(value.page);
    if (page == page_numbers.end()) continue;
    std::string text;
    // Titles are compared and stored as raw bytes until here; the byte order mark selects UTF-16,
    // and a title without one is read as UTF-8.
    bool big = title.size() >= 2 && title.starts_with("\xFE\xFF");
    bool little = title.size() >= 2 && title.starts_with("\xFF\xFE");
    if (big || little) {
      // Checking the whole length is enough, as the mark itself takes two bytes: FE FF 00 has
      // three and is reported with its bytes listed as [254, 255, 0].
      if (title.size() % 2 != 0) {
        result.errors.push_back(fmt::format("Title encoded {} {} has invalid length!",
                                            big ? "UTF16_BE" : "UTF16_LE", byte_list(title)));
        continue;
      }
      text = platform::text::utf16_bytes_to_utf8_lossy(BytesView(title).substr(2), /*big_endian=*/big);
    } else {
      text = platform::text::to_utf8_lossy(title);
    }
    result.entries.push_back(toc::TocType{value.level, std::move(text), page->second});
  }
  return result;
}

}  // namespace pdfweave
