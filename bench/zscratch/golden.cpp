/*
 * Prints the chunk boundaries the text splitter gives for every sample text, under three sizers,
 * two capacities each, with and without trimming. Each combination makes one output line, so two
 * runs can be compared line by line.
 */
#include <cstdio>
#include <memory>
#include <string>
#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/chunk_size/huggingface.hpp"
#include "textcleave/text.hpp"
#include "textcleave/tests/sample_texts.hpp"
#include "textcleave/tests/test_sizers.hpp"

constexpr const char* kTokenizer = ZORV_RESOURCE_DIR "/resources/shared/embedding/ggml/tokenizer.json";

int main() {
  struct S { const char* name; std::shared_ptr<const textcleave::chunk_size::ChunkSizer> sizer; std::vector<std::size_t> caps; };
  std::vector<S> sizers = {
    {"wordpiece", std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*platform::tokenizers::Tokenizer::from_file(kTokenizer)), {400, 50}},
    {"cl100k", std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(*platform::tokenizers::Cl100k::load()), {300, 40}},
    {"chars", std::make_shared<textcleave::testing::CharSizer>(), {23, 200}},
  };
  for (const auto& [name, text] : textcleave::testing::sample_texts()) {
    for (const auto& s : sizers) for (std::size_t cap : s.caps) for (bool trim : {true, false}) {
      textcleave::text::TextSplitter splitter(s.sizer, trim);
      auto chunks = splitter.chunks(text, cap);
      std::printf("%s %s %zu %s:", name.c_str(), s.name, cap, trim ? "trim" : "keep");
      while (true) {
        auto n = chunks.next();
        // The result has two layers: an empty outer one is a failure, which is printed and ends
        // this line, and an empty inner one is the normal end of the chunks.
        if (!n) { std::printf(" error"); break; }
        if (!*n) break;
        // A chunk prints as offset+size, so "0+20 21+19" shows that position 20 lies in no chunk.
        std::printf(" %zu+%zu", (*n)->offset, (*n)->text.size());
      }
      std::printf("\n");
    }
  }
}
