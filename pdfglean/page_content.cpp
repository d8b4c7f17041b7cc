#include "pdfglean/page_content.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pdfglean/limits.hpp"
#include "pdfweave/filters/decoders.hpp"

namespace pdfglean {

namespace {

// The page's ceiling: the limit of decoded content, or what its streams without filters store
// (each once) when that is more.
std::uint64_t ceiling_of(const pdfweave::Document& doc,
                         const std::vector<PageContent::Part>& parts) {
  std::uint64_t stored = 0;
  std::vector<const pdfweave::Stream*> seen;
  for (const auto& part : parts) {
    if (part.stream->dict.has("Filter") ||
        std::find(seen.begin(), seen.end(), part.stream) != seen.end()) {
      continue;
    }
    seen.push_back(part.stream);
    stored += part.stream->content.size();
  }
  return std::max(pdfweave::limits::page_content_limit_for(doc.decode_limit), stored);
}

}  // namespace

PageContent::PageContent(Extraction& x, std::vector<Open> parts, std::uint64_t ceiling)
    : x_(x), parts_(std::move(parts)), ceiling_(ceiling) {}

Lookup<std::unique_ptr<PageContent>> PageContent::open(Extraction& x, std::vector<Part> parts) {
  const pdfweave::Document& doc = x.doc();
  std::vector<Open> opened;
  for (const Part& part : parts) {
    // Image data is no content: the page's text is behind a filter that is not read.
    if (part.stream->is_image_data()) {
      return std::unexpected(
          fmt::format("content stream {} {} R cannot be decoded: {}", part.id.number,
                      part.id.generation, part.stream->decode_failure(pdfweave::Error::type())));
    }
    Open o{part, nullptr, x.cached(*part.stream)};
    if (!o.held) {
      // Stored bytes are read whole: they are the file's, bounded by it.
      std::uint64_t limit = part.stream->dict.has("Filter")
                                ? doc.decode_limit
                                : std::max<std::uint64_t>(doc.decode_limit,
                                                          part.stream->content.size());
      auto reader = pdfweave::StreamReader::open(*part.stream, limit);
      if (!reader) {
        return std::unexpected(fmt::format("content stream {} {} R cannot be decoded: {}",
                                           part.id.number, part.id.generation,
                                           part.stream->decode_failure(reader.error())));
      }
      o.reader = std::move(*reader);
      o.limit = limit;
      o.keeping = part.shared;
    }
    opened.push_back(std::move(o));
  }
  std::uint64_t ceiling = ceiling_of(doc, parts);
  return std::unique_ptr<PageContent>(new PageContent(x, std::move(opened), ceiling));
}

void PageContent::finish_part(Open& part) {
  std::optional<std::string> warning = part.reader ? part.reader->warning() : std::nullopt;
  complained_ = complained_ || warning.has_value();
  if (!warning && part.truncated) warning = pdfweave::filters::limit_error_text(ceiling_);
  if (warning) {
    x_.diagnostics().add(pdfweave::diagnostics::Severity::kWarning, "pdfweave::object",
                         std::move(*warning), part.part.id);
  }
  if (part.keeping) {
    x_.remember(part.part.stream, std::make_shared<const std::string>(std::move(part.kept)));
  }
  part.reader.reset();
  part.held.reset();
}

bool PageContent::read_part(Open& part, std::string& out) {
  std::size_t before = out.size();
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
      limits::kContentPieceBytes, ceiling_ > total_ ? ceiling_ - total_ : 0));
  if (room == 0) {  // the page's content is bounded like one stream, and by its own ceiling
    std::string probe;
    bool more = part.held ? part.held_pos < part.held->size()
                          : part.reader->read(probe, 1) ||
                                part.reader->warning() ==
                                    pdfweave::filters::limit_error_text(part.limit);
    if (!more) return false;  // it ends right at the ceiling
    part.truncated = true;
    cut_ = true;
    return false;
  }
  if (part.held) {
    if (part.held_pos >= part.held->size()) return false;
    std::size_t n = std::min(room, part.held->size() - part.held_pos);
    out.append(*part.held, part.held_pos, n);
    part.held_pos += n;
  } else if (!part.reader->read(out, room)) {
    return false;
  }
  std::size_t got = out.size() - before;
  total_ += got;
  x_.add_page_content(got);
  if ((part.reader && !x_.spend_streamed(got)) || x_.spend_read(got) != Extraction::Spent::kNo) {
    stopped_ = true;
    return false;
  }
  if (part.keeping) {
    if (part.kept.size() + got <= limits::kSharedContentKeptBytes) {
      part.kept.append(out, before, got);
    } else {
      part.keeping = false;  // too large to keep: the next page decodes it again
      part.kept = std::string();
    }
  }
  return true;
}

bool PageContent::refill(std::string& out) {
  while (current_ < parts_.size()) {
    Open& part = parts_[current_];
    if (read_part(part, out)) return true;
    if (stopped_) return false;
    finish_part(part);
    ++current_;
    // A line break between two streams: one may end in the middle of a token ("ET" followed
    // by "BT" must not read as "ETBT").
    if (current_ < parts_.size()) {
      out += '\n';
      return true;
    }
  }
  return false;
}

}  // namespace pdfglean
