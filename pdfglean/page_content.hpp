#pragma once
// A page's content streams read a piece at a time for the interpreter: decoded as they are read
// (pdfweave::StreamReader), joined by a line break, never held whole. Content that several
// pages share is kept decoded for the next one when it is small, and decoded again when it is
// large (the driver keeps a page's only stream parsed instead, when it can). Every byte read
// counts against the page's and the document's budgets of content read.
// Package-internal (the extraction driver's).
//
// Thread-safety: one extraction's thread. Borrows the extraction and the streams.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdfglean/extraction.hpp"
#include "pdfweave/stream_reader.hpp"

namespace pdfglean {

class PageContent {
 public:
  struct Part {
    pdfweave::ObjectId id;
    const pdfweave::Stream* stream;
    /// Shown by more than one page: worth keeping when small.
    bool shared;
  };

  /// Opens every part (an undecodable one is an error for the page, before any of it runs).
  /// Errors: why a part cannot be decoded ("content stream 4 0 R cannot be decoded:
  /// unsupported filter /Crypt ...", "... image data (/DCTDecode) is not decoded": image data is
  /// not content).
  [[nodiscard]] static Lookup<std::unique_ptr<PageContent>> open(Extraction& x,
                                                                 std::vector<Part> parts);

  /// Appends the next piece to `out`; false at the end of the content, or once a budget is
  /// spent: the document's of streamed bytes (`Extraction::decode_budget_spent`), the page's or
  /// the document's of content read (`Extraction::spend_read`; `stopped` then).
  bool refill(std::string& out);
  /// After the content is read: true when a budget stopped it before its end.
  bool stopped() const { return stopped_; }
  /// After the content is read: true when it was read whole, as it is, with no complaint: what
  /// was read of it stands for it at the next page that shows it.
  bool clean() const { return !complained_ && !cut_ && !stopped_ && !nothing_decoded(); }
  /// Decoded bytes read.
  std::uint64_t bytes() const { return total_; }

  /// After the content is read: true when nothing at all decoded and a decoder complained
  /// (data that is not what its filters say), so the page has no content rather than none
  /// to show.
  bool nothing_decoded() const { return total_ == 0 && complained_; }
  /// After the content is read: true when it was cut at the page's ceiling (`ceiling`), the
  /// decode limit of one stream and at most pdfweave::limits::kMaxPageContentBytes, or the
  /// stored size of its streams without filters when that is more (their bytes are the
  /// file's, read once).
  bool cut() const { return cut_; }
  std::uint64_t ceiling() const { return ceiling_; }

 private:
  struct Open {
    Part part;
    std::unique_ptr<pdfweave::StreamReader> reader;  // null when served from the cache
    std::shared_ptr<const std::string> held;
    std::size_t held_pos = 0;
    std::string kept{};  // what is read of a shared part while it stays small
    bool keeping = false;
    bool truncated = false;  // cut at the page's limit
    std::uint64_t limit = 0;  // the reader's
  };
  PageContent(Extraction& x, std::vector<Open> parts, std::uint64_t ceiling);
  bool read_part(Open& part, std::string& out);
  void finish_part(Open& part);

  Extraction& x_;
  std::vector<Open> parts_;
  std::size_t current_ = 0;
  std::uint64_t ceiling_;
  std::uint64_t total_ = 0;
  bool complained_ = false;
  bool cut_ = false;
  bool stopped_ = false;
};

}  // namespace pdfglean
