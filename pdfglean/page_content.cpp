#include "pdfglean/page_content.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pdfglean/limits.hpp"
#include "pdfweave/filters/decoders.hpp"

namespace pdfglean {

PageContent::PageContent(Extraction& x, std::vector<Open> parts)
    : x_(x),
      parts_(std::move(parts)),
      ceiling_(pdfweave::limits::page_content_limit_for(x.doc().decode_limit)) {}

Lookup<std::unique_ptr<PageContent>> PageContent::open(Extraction& x, std::vector<Part> parts) {
  const pdfweave::Document& doc = x.doc();
  std::vector<Open> opened;
  for (const Part& part : parts) {
    if (part.stream->is_image_data()) continue;  // skipped as images are
    Open o{part, nullptr, x.cached(*part.stream)};
    if (!o.held) {
      auto reader = pdfweave::StreamReader::open(*part.stream, doc.decode_limit);
      if (!reader) {
        return std::unexpected(fmt::format("content stream {} {} R cannot be decoded: {}",
                                           part.id.number, part.id.generation,
                                           part.stream->decode_failure(reader.error())));
      }
      o.reader = std::move(*reader);
      o.keeping = part.shared;
    }
    opened.push_back(std::move(o));
  }
  return std::unique_ptr<PageContent>(new PageContent(x, std::move(opened)));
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
  if (part.reader && !x_.spend_streamed(got)) return false;
  if (part.keeping) {
    if (part.kept.size() + got <= limits::kSharedContentKeptBytes) {
      part.kept.append(out, before, got);
    } else {
      part.keeping = false;  // too large to keep: the next page decodes it again
      part.kept = std::string();
    }
  }
  x_.add_page_content(got);
  return true;
}

bool PageContent::refill(std::string& out) {
  while (current_ < parts_.size()) {
    Open& part = parts_[current_];
    if (read_part(part, out)) return true;
    if (x_.decode_budget_spent()) return false;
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
