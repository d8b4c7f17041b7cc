// Content run again and again (chains of forms, pages that share one stream), stray bytes
// between operations, outlines whose titles cost the text pipeline, and cross-reference
// streams of many subsections.
#include <fmt/format.h>

#include "pdfweave/testing/hostile_pdfs.hpp"
#include "pdfweave/testing/hostile_pdfs_internal.hpp"

namespace pdfweave::testing::hostile {

using namespace internal;

std::string filler(Filler kind, std::size_t bytes) {
  std::string out;
  switch (kind) {
    case Filler::kComments:
      while (out.size() < bytes) out += "% a comment line that a reader of content skips\n";
      break;
    case Filler::kSpaces:
      out.assign(bytes, ' ');
      out += '\n';
      break;
    case Filler::kBigOperands:
      // Dash arrays of many numbers: lexed and parsed, then shown nowhere.
      while (out.size() < bytes) {
        out += '[';
        for (int i = 0; i < 500; ++i) out += "3 ";
        out += "] 0 d\n";
      }
      break;
    case Filler::kTjNumbers:
      out = "BT [";
      while (out.size() < bytes) out += "-1 ";
      out += "] TJ ET\n";
      break;
  }
  return out;
}

std::string_view filler_name(Filler kind) {
  switch (kind) {
    case Filler::kComments:
      return "comments";
    case Filler::kSpaces:
      return "spaces";
    case Filler::kBigOperands:
      return "big-operands";
    case Filler::kTjNumbers:
      return "tj-numbers";
  }
  return "";
}

std::string form_chain(int depth, Filler leaf, int leaf_bytes, int fan) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::uint32_t next =
      w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]",
                   filler(leaf, static_cast<std::size_t>(leaf_bytes)) + "0 0 m 1 1 l S\n");
  std::string paints;
  for (int i = 0; i < fan; ++i) paints += "/X Do\n";
  for (int level = 0; level < depth; ++level) {
    next = w.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                    "/Resources << /XObject << /X {} >> >>",
                                    ref(next)),
                        paints);
  }
  std::string content =
      text_line("Before the forms") + "/X Do\n" + text_line("After the forms", 680);
  resources.insert(resources.size() - 2, fmt::format("/XObject << /X {} >> ", ref(next)));
  return one_page(w, content, resources);
}

std::string pages_sharing_content(int pages, Filler kind, int filler_bytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::uint32_t content = w.add_stream(
      "", text_line("Shared page") + filler(kind, static_cast<std::size_t>(filler_bytes)));
  return pages_document(w, std::vector<std::uint32_t>(static_cast<std::size_t>(pages), content),
                        resources);
}

std::string bytes_between_operations(std::string_view bytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::string content = text_line("Before the byte");
  content.pop_back();  // the byte right after the operation, as a writer that glues them
  content += bytes;
  content += text_line("the words after it", 680);
  return one_page(w, content, resources);
}

std::string long_operation(int values, bool deflated) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  const std::string before = text_line("Before the operation");
  const std::string after = "re\n" + text_line("the words after it", 680);
  if (deflated) {
    std::string packed =
        deflate_repeated(before, "0 ", static_cast<std::uint64_t>(values), after);
    return pages_document(w, {w.add_stream("/Filter /FlateDecode", packed)}, resources);
  }
  std::string content = before;
  for (int i = 0; i < values; ++i) content += "0 ";
  return one_page(w, content + after, resources);
}

namespace {

// The whole file: pages showing the content streams, and an outline of one top-level item per
// title, item k pointing at page k (the last page for titles past it).
std::string outlined_document(PdfWriter& w, const std::vector<std::uint32_t>& contents,
                              std::string_view resources, const std::vector<std::string>& titles) {
  std::uint32_t tree = w.reserve();
  std::vector<std::uint32_t> pages;
  for (std::uint32_t content : contents) {
    pages.push_back(
        w.add(fmt::format("<< /Type /Page /Parent {} /Contents {} >>", ref(tree), ref(content))));
  }
  std::string kids;
  for (std::uint32_t page : pages) kids += ref(page) + " ";
  w.put(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] "
                          "/Resources {} >>",
                          kids, pages.size(), resources));
  std::uint32_t outlines = w.reserve();
  std::vector<std::uint32_t> items;
  for (std::size_t k = 0; k < titles.size(); ++k) items.push_back(w.reserve());
  for (std::size_t k = 0; k < titles.size(); ++k) {
    std::string links;
    if (k > 0) links += " /Prev " + ref(items[k - 1]);
    if (k + 1 < titles.size()) links += " /Next " + ref(items[k + 1]);
    std::uint32_t page = pages[std::min(k, pages.size() - 1)];
    w.put(items[k], fmt::format("<< /Title ({}) /Parent {}{} /Dest [{} /XYZ 0 792 0] >>",
                                titles[k], ref(outlines), links, ref(page)));
  }
  w.put(outlines, fmt::format("<< /Type /Outlines /First {} /Last {} /Count {} >>",
                              ref(items.front()), ref(items.back()), items.size()));
  std::uint32_t catalog = w.add(fmt::format("<< /Type /Catalog /Pages {} /Outlines {} >>",
                                            ref(tree), ref(outlines)));
  return w.build(catalog);
}

}  // namespace

std::string outline_near_matches(int sections, int run_bytes, int title_bytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::vector<std::uint32_t> contents;
  std::vector<std::string> titles;
  const std::string run(static_cast<std::size_t>(run_bytes), 'a');
  for (int k = 1; k <= sections; ++k) {
    // One string: the text holds the run and its marker as they are written.
    contents.push_back(w.add_stream(
        "", fmt::format("BT /F1 1 Tf 1 Tz 36 700 Td ({} Section{}) Tj ET\n", run, k)));
    titles.push_back(
        fmt::format("{} Section{}", std::string(static_cast<std::size_t>(title_bytes), 'a'), k));
  }
  return outlined_document(w, contents, resources, titles);
}

std::string long_outline_title(int title_bytes, int text_bytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::vector<std::uint32_t> contents;
  constexpr std::size_t kPageContent = 4000;
  for (std::size_t done = 0; done < static_cast<std::size_t>(text_bytes); done += kPageContent)
    contents.push_back(w.add_stream("", text_lines(kPageContent)));
  std::string title;
  while (title.size() < static_cast<std::size_t>(title_bytes)) title += "A heading of many words ";
  title.resize(static_cast<std::size_t>(title_bytes));
  return outlined_document(w, contents, resources, {title});
}

std::string xref_index_pairs(int pairs, int count) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::uint32_t content = w.add_stream("", text_line("Many subsections"));
  std::uint32_t tree = w.reserve();
  std::uint32_t page =
      w.add(fmt::format("<< /Type /Page /Parent {} /Contents {} >>", ref(tree), ref(content)));
  w.put(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count 1 /MediaBox [0 0 612 792] "
                          "/Resources {} >>",
                          ref(page), resources));
  std::uint32_t catalog = w.add(fmt::format("<< /Type /Catalog /Pages {} >>", ref(tree)));
  std::uint32_t self = catalog + 1;
  std::size_t xref = w.bytes.size();
  // The document's own objects, then `pairs` subsections of `count` entries that each point
  // at the catalog (W [1 4 2]: type, offset, generation).
  std::string index = fmt::format("0 {} ", self + 1);
  std::string rows;
  auto row = [&rows](int type, std::uint64_t offset) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>(offset >> shift);
    rows += std::string(2, '\0');
  };
  for (std::uint32_t n = 0; n < self; ++n) {
    auto it = w.offsets.find(n);
    if (it == w.offsets.end()) {
      row(0, 0);
    } else {
      row(1, it->second.first);
    }
  }
  row(1, xref);
  const std::size_t catalog_offset = w.offsets.at(catalog).first;
  std::uint32_t first = self + 1;
  for (int p = 0; p < pairs; ++p, first += static_cast<std::uint32_t>(count) + 1) {
    index += fmt::format("{} {} ", first, count);
    for (int i = 0; i < count; ++i) row(1, catalog_offset);
  }
  std::string packed = deflate(rows);
  w.bytes += fmt::format(
      "{} 0 obj\n<< /Type /XRef /Size {} /Index [{}] /W [1 4 2] /Root {} /Filter /FlateDecode "
      "/Length {} >>\nstream\n",
      self, first, index, ref(catalog), packed.size());
  w.bytes += packed;
  w.bytes += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref);
  return w.bytes;
}

}  // namespace pdfweave::testing::hostile
