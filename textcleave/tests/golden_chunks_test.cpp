// The chunks of the sample texts under both production sizers and the character sizer, against
// the list in tests/data/golden_chunks.txt (recorded with the search over every section of the
// rest): a change to how a step finds its candidates must keep these chunks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/chunk_size/huggingface.hpp"
#include "textcleave/tests/sample_texts.hpp"
#include "textcleave/tests/test_sizers.hpp"
#include "textcleave/text.hpp"

namespace {

using textcleave::chunk_size::ChunkSizer;

// Returns null when the tokenizer or encoder cannot be loaded, which the caller's ASSERT_NE turns
// into a failed test. A name other than the two tested here gets the character sizer, so a
// misspelt name in the list shows up as different chunks and not as null.
std::shared_ptr<const ChunkSizer> sizer_named(const std::string& name) {
  if (name == "wordpiece") {
    auto tokenizer = platform::tokenizers::Tokenizer::from_file(
        ZORV_RESOURCE_DIR "/resources/shared/embedding/ggml/tokenizer.json");
    if (!tokenizer) return nullptr;
    return std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*tokenizer);
  }
  if (name == "cl100k") {
    auto encoder = platform::tokenizers::Cl100k::load();
    if (!encoder) return nullptr;
    return std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(*encoder);
  }
  return std::make_shared<textcleave::testing::CharSizer>();
}

// Writes the chunks in the list's own form, with a space before each offset+size pair in bytes: 5
// bytes at 0 and 4 bytes at 6 give " 0+5 6+4". A sizer error ends the string with " error", so the
// comparison still shows the chunks found before it.
std::string chunk_list(const textcleave::text::TextSplitter& splitter, std::string_view text,
                       std::size_t capacity) {
  std::string out;
  auto chunks = splitter.chunks(text, capacity);
  while (true) {
    auto next = chunks.next();
    if (!next) return out + " error";
    if (!*next) return out;
    out += " " + std::to_string((*next)->offset) + "+" + std::to_string((*next)->text.size());
  }
}

TEST(GoldenChunks, SampleTextsGiveTheRecordedChunks) {
  std::map<std::string, std::string> texts;
  for (auto& [name, text] : textcleave::testing::sample_texts()) texts[name] = text;
  std::map<std::string, std::shared_ptr<const ChunkSizer>> sizers;
  std::ifstream golden(ZORV_TEST_DATA_DIR "/golden_chunks.txt");
  ASSERT_TRUE(golden) << "missing golden_chunks.txt";
  std::string line;
  int cases = 0;
  while (std::getline(golden, line)) {
    const std::size_t colon = line.find(':');
    std::istringstream key(line.substr(0, colon));
    std::string text_name, sizer_name, trim;
    std::size_t capacity = 0;
    key >> text_name >> sizer_name >> capacity >> trim;
    ASSERT_TRUE(texts.contains(text_name)) << line.substr(0, colon);
    // operator[] adds a null pointer the first time a name is seen; loading then fills it, so
    // later lines with that name reuse one sizer.
    auto& sizer = sizers[sizer_name];
    if (!sizer) sizer = sizer_named(sizer_name);
    ASSERT_NE(sizer, nullptr) << sizer_name;
    const textcleave::text::TextSplitter splitter(sizer, trim == "trim");
    // The part after the colon keeps its leading space, which chunk_list also writes.
    EXPECT_EQ(chunk_list(splitter, texts[text_name], capacity), line.substr(colon + 1))
        << line.substr(0, colon);
    ++cases;
  }
  // Guards against a list that was cut short: an empty file would otherwise pass with no
  // comparison made.
  EXPECT_EQ(cases, 96);
}

}  // namespace
