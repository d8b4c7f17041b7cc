/*
 * Turns the pieces of one content block into chunk records at the end of a list. append_chunks
 * builds a record for each piece with the block's headings and metadata, and DocumentChunks::add
 * numbers it and applies the heading budget before it is moved into the list.
 */
#include "nollo/text_process/chunk_records.hpp"

#include <algorithm>

#include "nollo/fileops/hasher.hpp"

namespace nollo::text_process {

void DocumentChunks::add(models::content::Content& chunk) {
  // Numbers run on across blocks as long as the same DocumentChunks is passed.
  chunk.chunk_number = static_cast<std::int64_t>(next_number_++);
  // A shared budget, when set, replaces this object's own.
  HeadingBudget& budget = shared_ != nullptr ? *shared_ : own_;
  budget.add_text(chunk.text.size());
  budget.fit(chunk.title, chunk.header);
}

void append_chunks(std::vector<models::content::Content>& out,
                   const models::content::Content& block, std::span<const std::string_view> pieces,
                   DocumentChunks& document, std::string_view file_name) {
  // Headings are bounded once per block, and header levels past kMaxHeadingDepth are dropped.
  const std::string title = bounded_heading(block.title);
  std::vector<std::string> header;
  header.reserve(std::min(block.header.size(), kMaxHeadingDepth));
  for (std::size_t i = 0; i < block.header.size() && i < kMaxHeadingDepth; ++i) {
    header.push_back(bounded_heading(block.header[i]));
  }
  for (std::string_view piece : pieces) {
    models::content::Content chunk;
    chunk.title = title;
    chunk.header = header;
    chunk.metadata = block.metadata;
    chunk.text = std::string(piece);
    chunk.hash = fileops::hasher::text_blake3_hash(chunk.text);
    chunk.file_name = std::string(file_name);
    document.add(chunk);
    out.push_back(std::move(chunk));
  }
}

}  // namespace nollo::text_process
