/*
 * Times the text splitter on one synthetic text of a chosen shape and size. The arguments are the
 * shape, the size in bytes and optionally "cl", which picks the cl100k sizer in place of the
 * tokenizer file.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/chunk_size/huggingface.hpp"
#include "textcleave/text.hpp"

constexpr const char* kTokenizer = ZORV_RESOURCE_DIR "/resources/shared/embedding/ggml/tokenizer.json";

std::string make(const std::string& shape, std::size_t n) {
  std::string s;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "measure", "result", "the", "of"};
  std::size_t i = 0;
  // The size is tested before each append, so the text may end somewhat longer than n.
  while (s.size() < n) {
    if (shape == "sentence") { s += words[i % 8]; s += ' '; }
    else if (shape == "paragraph") { s += words[i % 8]; s += (i % 12 == 11) ? ". " : " "; }
    else if (shape == "paragraphs") { s += words[i % 8]; s += (i % 12 == 11) ? ((i % 60 == 59) ? ".\n\n" : ". ") : " "; }
    else if (shape == "lines") { s += words[i % 8]; s += (i % 12 == 11) ? ".\n" : " "; }
    else if (shape == "digits") { s += "1234567890"; }
    else if (shape == "mixed") { s += words[i % 8]; s += (i % 12 == 11) ? ((i % 97 == 0) ? ".\n\n\n" : ".\n") : " "; }
    else if (shape == "nlblock") { if (s.size() > n / 3 && s.size() < n / 3 + 10) s += std::string(n / 3, '\n'); s += words[i % 8]; s += (i % 12 == 11) ? ". " : " "; }
    else if (shape == "runs") { s += words[i % 8]; s += std::string(1 + i % 300, '\n'); }
    else if (shape == "ws") { s += words[i % 8]; s += std::string(200, ' '); }
    else if (shape == "ctrl") { s += words[i % 8]; s += std::string(300, '\x01'); }
    else if (shape == "crlf") { s += words[i % 8]; s += (i % 3 == 0) ? "\r\r\n" : "\n\r\n"; }
    else if (shape == "word") { s += 'x'; }
    ++i;
  }
  return s;
}

int main(int argc, char** argv) {
  std::string shape = argv[1];
  std::size_t n = std::stoul(argv[2]);
  bool cl = argc > 3 && std::string(argv[3]) == "cl";
  std::shared_ptr<const textcleave::chunk_size::ChunkSizer> sizer;
  if (cl) sizer = std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(*platform::tokenizers::Cl100k::load());
  else sizer = std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*platform::tokenizers::Tokenizer::from_file(kTokenizer));
  textcleave::text::TextSplitter splitter(sizer, true);
  std::string text = make(shape, n);
  // The clock starts after the sizer is loaded and the text is built, so only the splitting is
  // timed.
  auto t0 = std::chrono::steady_clock::now();
  auto chunks = splitter.chunk_all(text, cl ? 300 : 400);
  auto t1 = std::chrono::steady_clock::now();
  // A failed split prints as 0 chunks.
  std::printf("%s %zu: %zu chunks %.3f s\n", shape.c_str(), n, chunks ? chunks->size() : 0, std::chrono::duration<double>(t1 - t0).count());
}
