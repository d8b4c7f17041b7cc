/*
 * Estimates the memory of parsed operations and keeps copies of them until the estimate passes a
 * limit. The result is handed over only when nothing was dropped and the reader got to its end.
 */
#include "pdfglean/parsed_content.hpp"

namespace pdfglean {
namespace {

using pdfweave::Object;

// Heap bytes of a byte string beyond what the string object holds inline.
std::uint64_t heap(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

std::uint64_t object_footprint(const Object& o) {
  std::uint64_t n = sizeof(Object);
  if (const pdfweave::Name* name = o.if_name()) return n + heap(name->bytes);
  if (const pdfweave::String* s = o.if_string()) return n + heap(s->bytes);
  if (const pdfweave::Array* a = o.if_array()) {
    for (const Object& e : *a) n += object_footprint(e);
    // Spare capacity is memory too: an array of 3 elements with room for 4 adds one more
    // sizeof(Object).
    return n + (a->capacity() - a->size()) * sizeof(Object);
  }
  if (const pdfweave::Dictionary* d = o.if_dict()) {
    // An entry's key, value and its slot and index.
    for (const auto& [key, value] : *d) n += 2 * heap(key) + object_footprint(value) + 96;
  }
  return n;
}

}  // namespace

std::uint64_t footprint(const pdfweave::content::Operation& op) {
  std::uint64_t n = sizeof(op) + heap(op.operator_);
  for (const Object& o : op.operands) n += object_footprint(o);
  return n;
}

void Recorder::add(const pdfweave::content::Operation& op) {
  if (!fits_) return;
  // Counted before the copy is made, so an operation that would not fit is not stored. Past the
  // limit the copies are released, and fits_ stays false so that later calls return at once.
  parsed_.footprint += footprint(op);
  if (parsed_.footprint > limit_) {
    fits_ = false;
    parsed_ = ParsedContent();
    return;
  }
  parsed_.operations.push_back(op);
}

std::shared_ptr<const ParsedContent> Recorder::finish(std::uint64_t bytes, std::uint64_t skipped) {
  if (!fits_ || !complete_) return nullptr;
  parsed_.bytes = bytes;
  parsed_.skipped = skipped;
  parsed_.operations.shrink_to_fit();
  return std::make_shared<const ParsedContent>(std::move(parsed_));
}

}  // namespace pdfglean
