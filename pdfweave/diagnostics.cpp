/*
 * Collects distinct diagnostics in a bounded list under one mutex. Both ways of adding build a key
 * from severity, source, place and text (or a caller's key) and hand it to `record`, which counts
 * a repeat, stores a new entry or, when the list is full, only raises the omitted count. Entries,
 * keys and index describe the same positions, so they change together under the lock.
 */
#include "pdfweave/diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pdfweave/limits.hpp"

namespace pdfweave::diagnostics {
namespace {

// Cut at a character boundary, so that the text stays valid where it was.
std::string capped(std::string text) {
  if (text.size() <= limits::kMaxDiagnosticText) return text;
  // The text is longer than the limit here, so `text[end]` is in range. Bytes of the form 10xxxxxx
  // continue a UTF-8 character; stepping back over them drops a character that straddles the limit
  // whole. The ellipsis is added beyond the limit.
  std::size_t end = limits::kMaxDiagnosticText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "\u2026";
  return text;
}

// Object 12 0 at offset 3456 gives "@12:0+3456"; with neither known the key is empty.
std::string place_key(std::optional<ObjectId> object, std::optional<std::uint64_t> offset) {
  std::string key;
  if (object) key += fmt::format("@{}:{}", object->number, object->generation);
  if (offset) key += fmt::format("+{}", *offset);
  return key;
}

}  // namespace

std::string Diagnostic::line() const {
  return count > 1 ? fmt::format("{} (seen {} times)", text, count) : text;
}

std::string Diagnostic::located_line() const {
  std::string place;
  if (object) place = fmt::format("object {} {}", object->number, object->generation);
  if (offset) place += fmt::format("{}offset {}", place.empty() ? "" : ", ", *offset);
  if (place.empty()) return line();
  return count > 1 ? fmt::format("{} ({}; seen {} times)", text, place, count)
                   : fmt::format("{} ({})", text, place);
}

Diagnostics::Diagnostics(const Diagnostics& other) {
  // Locks only the source: the object under construction is not yet visible to other threads, and
  // it gets its own mutex.
  std::lock_guard lock(other.mutex_);
  entries_ = other.entries_;
  keys_ = other.keys_;
  index_ = other.index_;
  omitted_ = other.omitted_;
}

Diagnostics& Diagnostics::operator=(const Diagnostics& other) {
  if (this != &other) {
    // The copy releases the other list's lock before the move assignment takes this one's.
    Diagnostics copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Diagnostics::Diagnostics(Diagnostics&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  entries_ = std::move(other.entries_);
  keys_ = std::move(other.keys_);
  index_ = std::move(other.index_);
  omitted_ = other.omitted_;
  // Moving an integer leaves it unchanged, so the source is reset by hand.
  other.omitted_ = 0;
}

Diagnostics& Diagnostics::operator=(Diagnostics&& other) noexcept {
  if (this != &other) {
    // Takes both mutexes without deadlock even when two threads assign the same pair in opposite
    // directions.
    std::scoped_lock lock(mutex_, other.mutex_);
    entries_ = std::move(other.entries_);
    keys_ = std::move(other.keys_);
    index_ = std::move(other.index_);
    omitted_ = other.omitted_;
    other.omitted_ = 0;
  }
  return *this;
}

// `make` runs only for a new key that still fits, and under the lock, so it must not call back
// into this list. A key turned away by a full list is not remembered: three sightings of it add 3
// to `omitted_`.
void Diagnostics::record(std::string key, std::uint64_t count,
                         const std::function<Diagnostic()>& make) {
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    entries_[it->second].count += count;
    return;
  }
  if (entries_.size() >= limits::kMaxDiagnostics) {
    omitted_ += count;
    return;
  }
  Diagnostic d = make();
  d.text = capped(std::move(d.text));
  d.count = count;
  index_.emplace(key, entries_.size());
  keys_.push_back(std::move(key));
  entries_.push_back(std::move(d));
}

void Diagnostics::add(Severity severity, std::string_view source, std::string text,
                      std::optional<ObjectId> object, std::optional<std::uint64_t> offset) {
  // The key holds the uncut text, so texts that differ only past the cut stay separate entries. It
  // must be built before the lambda moves `text` away.
  std::string key = fmt::format("{}|{}|{}|{}", static_cast<int>(severity), source,
                                place_key(object, offset), text);
  record(std::move(key), 1, [&] {
    return Diagnostic{severity, std::string(source), object, offset, std::move(text), 1};
  });
}

void Diagnostics::add_keyed(Severity severity, std::string_view source, std::string key,
                            const std::function<std::string()>& make_text,
                            std::optional<ObjectId> object) {
  // A warning from "pdfglean" on object 12 0 with key "x" becomes "1|pdfglean|@12:0|#x". The text
  // takes no part, so the first one built stays.
  std::string full = fmt::format("{}|{}|{}|#{}", static_cast<int>(severity), source,
                                 place_key(object, std::nullopt), key);
  record(std::move(full), 1, [&] {
    return Diagnostic{severity, std::string(source), object, std::nullopt, make_text(), 1};
  });
}

std::vector<Diagnostic> Diagnostics::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::uint64_t Diagnostics::omitted() const {
  std::lock_guard lock(mutex_);
  return omitted_;
}

bool Diagnostics::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty() && omitted_ == 0;
}

void Diagnostics::absorb(const Diagnostics& other) {
  if (&other == this) return;
  // Working from a copy means the two locks are never held together, so two lists can absorb each
  // other at once.
  Diagnostics copy(other);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < copy.entries_.size(); ++i) {
    if (index_.contains(copy.keys_[i])) continue;
    if (entries_.size() >= limits::kMaxDiagnostics) {
      omitted_ += copy.entries_[i].count;
      continue;
    }
    index_.emplace(copy.keys_[i], entries_.size());
    keys_.push_back(copy.keys_[i]);
    entries_.push_back(copy.entries_[i]);
  }
  // Takes the larger count, not the sum: 4 omitted here, plus a new entry seen 3 times that found
  // the list full, makes 7, and 5 omitted there leaves it at 7.
  omitted_ = std::max(omitted_, copy.omitted_);
}

void Diagnostics::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  keys_.clear();
  index_.clear();
  omitted_ = 0;
}

}  // namespace pdfweave::diagnostics
