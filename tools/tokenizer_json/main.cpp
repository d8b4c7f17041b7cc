// Build-time converter of tokenizer data (no network: it reads files fetched by
// scripts/install-deps).
//
//   tokenizer_json wordpiece <vocab.json> <tokenizer.json>
//     The uncased WordPiece vocabulary, one entry per id, where a leading "▁" marks a word-initial
//     piece and other non-special entries are continuations, becomes a tokenizer file in the
//     Hugging Face JSON format (BERT normaliser and pre-tokeniser, WordPiece model).
//
//   tokenizer_json cl100k <cl100k_base.js> <table.bin>
//     The cl100k ranks module becomes the binary table read by platform_tokenizers:
//     "CLK1", u32 rank count, per rank (u16 length, bytes) in rank order, u32 special count,
//     per special (u32 id, u16 length, bytes), u32 pattern length, pattern bytes. Little-endian.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

// The marker is three UTF-8 bytes long, so prefix tests and cuts must use its size() rather than
// assume one character.
const std::string kWordStart = "\xE2\x96\x81";  // U+2581

// Returns false only when the file cannot be opened, and then leaves out unchanged; an empty file
// succeeds with an empty string.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// Writes to a sibling ".tmp" file and renames it over the target, so a failed write leaves an
// existing output as it was. Errors from creating the directory or renaming are thrown and reach
// the handler in main, while a failed write returns false.
bool write_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The inner block ends the stream's life, which flushes and closes the file before it is
  // renamed.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  std::filesystem::rename(tmp, path);
  return true;
}

// Accepts a bracketed run of ASCII letters and digits, such as "[PAD]" or "[unused1]". "[]" is too
// short, and "[a-b]" fails on the hyphen, so both count as ordinary pieces.
bool is_special(const std::string& entry) {
  if (entry.size() < 3 || entry.front() != '[' || entry.back() != ']') return false;
  for (std::size_t i = 1; i + 1 < entry.size(); ++i) {
    const char c = entry[i];
    // The cast is needed because isalnum is undefined for negative values, which bytes of
    // multi-byte UTF-8 characters can be when char is signed.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The vocabulary entry in WordPiece form. The entry that is a lone word marker stands where the
// original vocabulary keeps its first unused slot.
std::string wordpiece_form(const std::string& entry) {
  // The order of these tests matters: special entries must escape the "##" prefix, and the lone
  // marker must be caught before the prefix is cut, or it would become an empty piece. For
  // example, "▁the" gives "the" and "ing" gives "##ing".
  if (is_special(entry)) return entry;
  if (entry == kWordStart) return "[unused0]";
  if (entry.starts_with(kWordStart)) return entry.substr(kWordStart.size());
  return "##" + entry;
}

// With "normalized" false the token is matched in the raw text, before the lowercasing normaliser
// could turn "[CLS]" into "[cls]".
ordered_json added_token(int id, const std::string& content) {
  return {{"id", id},          {"content", content}, {"single_word", false}, {"lstrip", false},
          {"rstrip", false},   {"normalized", false}, {"special", true}};
}

// An entry's position in the input array is its id. All checks run before the output is written,
// so a rejected vocabulary produces no file.
int wordpiece(const std::string& in_path, const std::string& out_path) {
  std::string text;
  if (!read_file(in_path, text)) {
    std::cerr << "tokenizer_json: cannot read " << in_path << "\n";
    return 1;
  }
  const auto entries = nlohmann::json::parse(text);
  ordered_json vocab = ordered_json::object();
  std::set<std::string> seen;
  std::map<std::string, int> specials;
  for (std::size_t id = 0; id < entries.size(); ++id) {
    const std::string piece = wordpiece_form(entries[id].get<std::string>());
    // Two different entries can map to one piece, for instance a lone marker and a literal
    // "[unused0]". Without this check the later id would replace the earlier one in vocab and
    // leave a gap in the ids.
    if (!seen.insert(piece).second) {
      std::cerr << "tokenizer_json: duplicate vocabulary entry " << piece << "\n";
      return 1;
    }
    vocab[piece] = static_cast<int>(id);
    if (piece == "[PAD]" || piece == "[UNK]" || piece == "[CLS]" || piece == "[SEP]" ||
        piece == "[MASK]") {
      specials[piece] = static_cast<int>(id);
    }
  }
  // Must precede the specials[...] lookups below, since operator[] on a std::map would insert a
  // missing name with id 0 instead of failing.
  for (const char* name : {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"}) {
    if (!specials.contains(name)) {
      std::cerr << "tokenizer_json: the vocabulary lacks " << name << "\n";
      return 1;
    }
  }
  ordered_json added = ordered_json::array();
  for (const char* name : {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"}) {
    added.push_back(added_token(specials[name], name));
  }
  // A null "strip_accents" makes the BERT normaliser follow "lowercase", so accents are stripped
  // here. In the pair template the first text and both tokens around it get type 0, the second
  // text and its closing [SEP] type 1. The "##" in the decoder and the model must match the prefix
  // that wordpiece_form adds.
  ordered_json doc = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer",
       {{"type", "BertNormalizer"}, {"clean_text", true}, {"handle_chinese_chars", true},
        {"strip_accents", nullptr}, {"lowercase", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", ordered_json::array({{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
                                        {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                        {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}})},
        {"pair", ordered_json::array({{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
                                      {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                      {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}},
                                      {{"Sequence", {{"id", "B"}, {"type_id", 1}}}},
                                      {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 1}}}}})},
        {"special_tokens",
         {{"[CLS]", {{"id", "[CLS]"}, {"ids", {specials["[CLS]"]}}, {"tokens", {"[CLS]"}}}},
          {"[SEP]", {{"id", "[SEP]"}, {"ids", {specials["[SEP]"]}}, {"tokens", {"[SEP]"}}}}}}}},
      {"decoder", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}}},
      {"model",
       {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"continuing_subword_prefix", "##"},
        {"max_input_chars_per_word", 100}, {"vocab", vocab}}},
  };
  if (!write_file(out_path, doc.dump(2))) {
    std::cerr << "tokenizer_json: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

// Standard base64 without line breaks; returns false on a character outside the alphabet.
bool base64_decode(const std::string& in, std::string& out) {
  // Each character adds six bits, and a byte is emitted once eight are pending. "IQ==" gives 8 and
  // 16, so acc is 528 with 12 bits; 528 >> 4 is 33, the byte "!". Decoding stops at the first "=",
  // and the four leftover bits are dropped.
  out.clear();
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return false;
    // Old bits shifted out of the top do no harm, as at most 12 low bits are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// Shifting instead of copying memory fixes the byte order whatever the host: 0x000187A0 is stored
// as A0 87 01 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_bytes16(std::string& out, const std::string& bytes) {
  out.push_back(static_cast<char>(bytes.size() & 0xFF));
  out.push_back(static_cast<char>((bytes.size() >> 8) & 0xFF));
  out += bytes;
}

int cl100k(const std::string& in_path, const std::string& out_path) {
  std::string text;
  if (!read_file(in_path, text)) {
    std::cerr << "tokenizer_json: cannot read " << in_path << "\n";
    return 1;
  }
  // The module is "export default <object>;".
  const auto open = text.find('{');
  // The last brace closes the outermost object, so nested objects stay inside the cut, and the
  // trailing semicolon, which JSON does not allow, falls outside it.
  const auto close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    std::cerr << "tokenizer_json: no object in " << in_path << "\n";
    return 1;
  }
  const auto doc = nlohmann::json::parse(text.substr(open, close - open + 1));
  const std::string packed = doc.at("bpe_ranks").get<std::string>();
  // Lines of "<label> <first rank> <base64 token> <base64 token> ...", ranks consecutive.
  std::map<std::uint32_t, std::string> ranks;
  std::istringstream lines(packed);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string label, first, token, bytes;
    // Blank lines and lines with a label alone carry no tokens and are skipped.
    if (!(fields >> label >> first)) continue;
    auto rank = static_cast<std::uint32_t>(std::stoul(first));
    while (fields >> token) {
      if (!base64_decode(token, bytes)) {
        std::cerr << "tokenizer_json: bad token " << token << "\n";
        return 1;
      }
      // Only the first token's rank is written on a line; the rest count up from it, so a line
      // starting at 5 with three tokens fills ranks 5, 6 and 7. The map sorts by rank, so lines
      // may come in any order.
      ranks[rank++] = bytes;
    }
  }
  std::string out = "CLK1";
  put_u32(out, static_cast<std::uint32_t>(ranks.size()));
  std::uint32_t expect = 0;
  for (const auto& [rank, bytes] : ranks) {
    // The table stores no rank numbers, so a token's position is its rank. Ranks must therefore
    // start at 0 without gaps: 0, 1, 3 stops at 3, where 2 was due.
    if (rank != expect++) {
      std::cerr << "tokenizer_json: ranks are not consecutive at " << rank << "\n";
      return 1;
    }
    put_bytes16(out, bytes);
  }
  const auto& specials = doc.at("special_tokens");
  put_u32(out, static_cast<std::uint32_t>(specials.size()));
  // The parsed object iterates by name, not by id, which is why each special token carries its id
  // explicitly.
  for (const auto& [name, id] : specials.items()) {
    put_u32(out, id.get<std::uint32_t>());
    put_bytes16(out, name);
  }
  const std::string pattern = doc.at("pat_str").get<std::string>();
  put_u32(out, static_cast<std::uint32_t>(pattern.size()));
  out += pattern;
  if (!write_file(out_path, out)) {
    std::cerr << "tokenizer_json: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tokenizer_json wordpiece|cl100k <input> <output>\n";
    return 2;
  }
  const std::string mode = argv[1];
  // Malformed JSON, absent keys, wrong value types and file system errors arrive here as
  // exceptions and exit with 1, like the failures the converters report themselves. Exit code 2 is
  // kept for wrong usage.
  try {
    if (mode == "wordpiece") return wordpiece(argv[2], argv[3]);
    if (mode == "cl100k") return cl100k(argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "tokenizer_json: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "tokenizer_json: unknown mode " << mode << "\n";
  return 2;
}
