// gguf_model: writes a random-weight BERT encoder as a GGUF file.
//
//   gguf_model --out model.gguf [--width 32] [--layers 2] [--heads 4] [--feed-forward 64]
//              [--context 512] [--vocab-size N] [--vocab-file vocab.txt] [--pooling cls|mean]
//              [--type f32|f16] [--seed 1]
//
// --vocab-file reads a WordPiece vocabulary, one piece per line ("##" marks continuations).

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "tools/gguf_model/bert_model.hpp"

namespace {

// Returns the exit status for bad arguments, so main can report and leave in one statement; a
// failed write exits with 1 instead.
int usage(const char* message) {
  std::fprintf(stderr, "gguf_model: %s\n", message);
  std::fprintf(stderr,
               "usage: gguf_model --out PATH [--width N] [--layers N] [--heads N] "
               "[--feed-forward N] [--context N] [--vocab-size N] [--vocab-file PATH] "
               "[--pooling cls|mean] [--type f32|f16] [--seed N]\n");
  return 2;
}

// Accepts only text that is a number from end to end and fits T. "32x", an empty string, "-1" for
// an unsigned field and 4294967296 for a 32-bit one are refused.
template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  gguf_model::BertConfig config;
  std::string out;
  // Takes the arguments in pairs of flag and value. A repeated option overrides the earlier one,
  // except --vocab-file, whose pieces are appended.
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    const std::string_view value = argv[++i];
    bool ok = true;
    if (flag == "--out") out = value;
    else if (flag == "--width") ok = parse_number(value, config.width);
    else if (flag == "--layers") ok = parse_number(value, config.layers);
    else if (flag == "--heads") ok = parse_number(value, config.heads);
    else if (flag == "--feed-forward") ok = parse_number(value, config.feed_forward);
    else if (flag == "--context") ok = parse_number(value, config.context);
    else if (flag == "--vocab-size") ok = parse_number(value, config.vocab_size);
    else if (flag == "--seed") ok = parse_number(value, config.seed);
    else if (flag == "--pooling") {
      ok = value == "cls" || value == "mean";
      // A wrong value falls through to cls here, but `ok` is then false and the program stops
      // before using it.
      config.pooling = value == "mean" ? gguf_model::kPoolingMean : gguf_model::kPoolingCls;
    } else if (flag == "--type") {
      ok = value == "f32" || value == "f16";
      config.f16 = value == "f16";
    } else if (flag == "--vocab-file") {
      std::ifstream file{std::string(value)};
      if (!file) return usage("cannot read the vocabulary file");
      for (std::string line; std::getline(file, line);) {
        // Drops the carriage return of CRLF files, which would otherwise become part of the piece.
        // Blank lines stay as empty pieces, so for a single file the line number, counted from 0,
        // is the token id.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        config.vocabulary.push_back(line);
      }
    } else {
      return usage("unknown option");
    }
    if (!ok) return usage("bad option value");
  }
  if (out.empty()) return usage("--out is required");
  // The zero test on heads must come before the remainder, which would otherwise divide by zero. A
  // zero seed or vocab-size is allowed.
  if (config.width == 0 || config.heads == 0 || config.width % config.heads != 0 || config.layers == 0 ||
      config.feed_forward == 0 || config.context == 0) {
    return usage("sizes must be positive and the width a multiple of the head count");
  }
  auto written = gguf_model::generate_bert(config).write(out);
  if (!written) {
    std::fprintf(stderr, "gguf_model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
