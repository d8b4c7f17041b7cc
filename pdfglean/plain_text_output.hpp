#pragma once
// The plain-text output device: lays positioned characters out as lines and words, writing a
// line break or a space where the positions jump. Lives for one document; one thread. Positions
// carry over from page to page, except that a page's first word never joins the previous
// page's last word.

#include <string>

#include "pdfglean/output_dev.hpp"

namespace pdfglean {

class PlainTextOutput final : public OutputDev {
 public:
  /// Requires: `writer` outlives the device; text is appended to it.
  explicit PlainTextOutput(std::string& writer) : writer_(writer) {}

  DevResult begin_page(uint32_t page_num, const MediaBox& media_box,
                       const ArtBox& art_box) override;
  DevResult end_page() override { return {}; }
  DevResult output_character(const Transform& trm, double width, double spacing, double font_size,
                             std::string_view text) override;
  DevResult begin_word() override;
  DevResult end_word() override { return {}; }
  DevResult end_line() override { return {}; }

 private:
  std::string& writer_;
  double last_end_ = 100000.0;
  double last_y_ = 0.0;
  Transform flip_ctm_ = Transform::identity();
  bool first_char_ = false;
};

}  // namespace pdfglean
