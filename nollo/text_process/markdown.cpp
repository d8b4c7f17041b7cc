#include "nollo/text_process/markdown.hpp"

#include <cmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "nollo/fileops/hasher.hpp"
#include "platform/result/try.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::text_process::markdown {
namespace {

using models::content::Content;

constexpr std::size_t kPieceChars = 500;
constexpr std::size_t kCapacity = 400;

void reset(Content& block) { block = Content{}; }

// Cuts text into pieces of kPieceChars scalar values (UTF-8 is already checked).
std::vector<std::string_view> char_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kPieceChars) {
      pieces.push_back(text.substr(start, i - start));
      start = i;
      chars = 0;
    }
    ++chars;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

void append_pieces(std::vector<Content>& contents, const Content& block,
                   const std::vector<std::string_view>& pieces, std::uint64_t& counter,
                   const std::string& file_name) {
  for (std::string_view piece : pieces) {
    Content chunk = block;
    chunk.chunk_number = static_cast<std::int64_t>(counter++);
    chunk.text = std::string(piece);
    chunk.hash = fileops::hasher::text_blake3_hash(chunk.text);
    chunk.file_name = file_name;
    contents.push_back(std::move(chunk));
  }
}

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

}  // namespace

Result<void> finalize_content_block(std::vector<Content>& contents, Content& block,
                                    std::uint64_t& counter, const std::string& file_name,
                                    const textcleave::text::TextSplitter& splitter) {
  const bool repeats_heading =
      std::find(block.header.begin(), block.header.end(), block.text) != block.header.end();
  if (!block.text.empty() && !repeats_heading && block.text != block.title) {
    append_pieces(contents, block, char_pieces(block.text), counter, file_name);
    reset(block);
    return {};
  }
  if (contents.empty()) {
    reset(block);
    block.file_name = file_name;
    return {};
  }
  if (!contents.back().header.empty()) {
    ZORV_ASSIGN_OR_RETURN(auto chunks, splitter.chunk_all(block.text, kCapacity));
    append_pieces(contents, block, chunks, counter, file_name);
    reset(block);
  }
  return {};
}

Result<std::vector<Content>> extract_chunks(std::string_view text, const std::string& file_name,
                                            const textcleave::text::TextSplitter& splitter) {
  std::unique_ptr<cmark_node, NodeDeleter> doc(
      cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
  cmark_consolidate_text_nodes(doc.get());
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc.get()));

  std::vector<std::string> headers;
  std::string current;
  std::vector<Content> contents;
  std::uint64_t counter = 0;
  const auto finish_section = [&]() -> Result<void> {
    const std::string_view trimmed = trim_white_space(current);
    if (trimmed.empty()) return {};
    Content block;
    block.header = headers;
    block.text = std::string(trimmed);
    block.file_name = file_name;
    block.chunk_number = static_cast<std::int64_t>(counter);
    return finalize_content_block(contents, block, counter, file_name, splitter);
  };

  for (cmark_event_type ev = cmark_iter_next(iter.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(iter.get())) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HEADING) {
      const auto level = static_cast<std::size_t>(cmark_node_get_heading_level(node));
      if (ev == CMARK_EVENT_ENTER) {
        ZORV_TRY(finish_section());
        if (headers.size() >= level) headers.resize(level - 1);
        current.clear();
      } else if (level == headers.size() + 1) {
        headers.emplace_back(trim_white_space(current));
        current.clear();
      }
      continue;
    }
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE_BLOCK) {
      const char* literal = cmark_node_get_literal(node);
      if (literal != nullptr) current += literal;
      current += '\n';
    }
  }
  ZORV_TRY(finish_section());
  return contents;
}

Result<void> process_markdown(const std::string& path, std::int64_t file_id,
                              const textcleave::text::TextSplitter& splitter,
                              const ContentSink& sink) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error("Could not read markdown file"));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  if (in.bad() || !platform::text::is_valid_utf8(text))
    return std::unexpected(Error("Could not read markdown file"));

  ZORV_ASSIGN_OR_RETURN(auto contents, extract_chunks(text, file_name_of(path), splitter));
  auto stored = sink(make_content_db(file_id, std::move(contents)));
  if (!stored) return std::unexpected(Error(stored.error().message()));
  return {};
}

}  // namespace nollo::text_process::markdown
