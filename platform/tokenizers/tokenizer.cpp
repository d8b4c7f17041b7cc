/*
 * Builds a tokenizer from JSON and turns text into a finished list of tokens. Loading passes each
 * section of the file to its own parser, which fills one Impl; a section that is absent arrives as
 * null. The normaliser has to be parsed before the added tokens, because their sorting into two
 * lists depends on it. Encoding collects the tokens of visit_tokens, then truncates, then pads.
 * Wrong value types make the JSON library throw, and from_json turns that into an error result.
 */
#include "platform/tokenizers/tokenizer.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/result/try.hpp"
#include "platform/tokenizers/tokenizer_internal.hpp"
#include "platform/tokenizers/unicode_internal.hpp"

namespace platform::tokenizers {
namespace {

using nlohmann::json;
using namespace internal;

Error file_error(std::string what) { return Error("Invalid tokenizer file: " + std::move(what)); }

// Returns "" for anything without a string "type", null included, so callers need one comparison
// to refuse both a missing and a foreign kind. The contains check must come first: operator[] on a
// const object requires the key to exist.
std::string type_of(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return "";
  return j["type"].get<std::string>();
}

// Absent and null both mean right. A direction that is not a string throws here and is caught in
// from_json.
Result<Direction> parse_direction(const json& j, const char* where) {
  if (!j.contains("direction") || j["direction"].is_null()) return Direction::kRight;
  const std::string d = j["direction"].get<std::string>();
  if (d == "Right") return Direction::kRight;
  if (d == "Left") return Direction::kLeft;
  return std::unexpected(file_error(fmt::format("unknown {} direction \"{}\"", where, d)));
}

// The two layers differ: an error means the file is refused, an empty optional means it asks for
// no normaliser.
Result<std::optional<BertNormalizerConfig>> parse_normalizer(const json& j) {
  if (j.is_null()) return std::optional<BertNormalizerConfig>{};
  const std::string type = type_of(j);
  if (type != "BertNormalizer") {
    return std::unexpected(file_error(fmt::format(
        "unsupported normalizer \"{}\": only BertNormalizer is supported", type)));
  }
  BertNormalizerConfig c;
  c.clean_text = j.value("clean_text", true);
  c.handle_chinese_chars = j.value("handle_chinese_chars", true);
  c.lowercase = j.value("lowercase", true);
  // A null setting counts as absent, which value() would not allow: it throws on a null where a
  // bool is wanted. With "lowercase" false and no setting here, accents therefore stay.
  const bool has_strip = j.contains("strip_accents") && j["strip_accents"].is_boolean();
  c.strip_accents = has_strip ? j["strip_accents"].get<bool>() : c.lowercase;
  return std::optional<BertNormalizerConfig>(c);
}

// False stands for a file without a pre-tokeniser; an unsupported one is an error instead.
Result<bool> parse_pre_tokenizer(const json& j) {
  if (j.is_null()) return false;
  const std::string type = type_of(j);
  if (type != "BertPreTokenizer") {
    return std::unexpected(file_error(fmt::format(
        "unsupported pre-tokenizer \"{}\": only BertPreTokenizer is supported", type)));
  }
  return true;
}

// Unlike the other sections the model is required: null has the type "" and is refused.
Result<WordPieceModel> parse_model(const json& j) {
  const std::string type = type_of(j);
  if (type != "WordPiece") {
    return std::unexpected(file_error(fmt::format(
        "unsupported model type \"{}\": only WordPiece is supported", type)));
  }
  WordPieceModel m;
  if (!j.contains("vocab") || !j["vocab"].is_object()) {
    return std::unexpected(file_error("the WordPiece model has no vocab"));
  }
  m.vocab.reserve(j["vocab"].size());
  for (const auto& [token, id] : j["vocab"].items()) {
    m.vocab.emplace(token, id.get<std::uint32_t>());
  }
  m.prefix = j.value("continuing_subword_prefix", std::string("##"));
  m.max_input_chars_per_word = j.value("max_input_chars_per_word", std::size_t{100});
  const std::string unk = j.value("unk_token", std::string("[UNK]"));
  // Resolved once at load, so a file whose unknown token has no id fails here and not at the first
  // word that cannot be split.
  auto it = m.vocab.find(unk);
  if (it == m.vocab.end()) {
    return std::unexpected(file_error(fmt::format("unknown token \"{}\" is not in the vocab", unk)));
  }
  m.unk_id = it->second;
  // Built from the finished map; entries added to the vocab after this would be missing from the
  // trie.
  m.trie = VocabTrie(m.vocab);
  return m;
}

Result<std::optional<TruncationParams>> parse_truncation(const json& j) {
  if (j.is_null()) return std::optional<TruncationParams>{};
  TruncationParams t;
  t.max_length = j.value("max_length", std::size_t{512});
  ZORV_ASSIGN_OR_RETURN(t.direction, parse_direction(j, "truncation"));
  return std::optional<TruncationParams>(t);
}

Result<std::optional<PaddingParams>> parse_padding(const json& j) {
  if (j.is_null()) return std::optional<PaddingParams>{};
  PaddingParams p;
  // Any other strategy leaves the fixed length absent, and encode then pads a single text no
  // further than the multiple below asks.
  if (j.contains("strategy") && j["strategy"].is_object() && j["strategy"].contains("Fixed")) {
    p.fixed_length = j["strategy"]["Fixed"].get<std::size_t>();
  }
  if (j.contains("pad_to_multiple_of") && j["pad_to_multiple_of"].is_number_unsigned()) {
    p.pad_to_multiple_of = j["pad_to_multiple_of"].get<std::size_t>();
  }
  p.pad_id = j.value("pad_id", std::uint32_t{0});
  ZORV_ASSIGN_OR_RETURN(p.direction, parse_direction(j, "padding"));
  return std::optional<PaddingParams>(p);
}

// Sorts added tokens by where they are matched: in the raw text, or after normalisation. Without a
// normaliser they all go to the raw list, whatever their flag says. A missing "id" or "content"
// throws and fails the load.
void parse_added(const json& j, Tokenizer::Impl& impl) {
  if (!j.is_array()) return;
  for (const auto& t : j) {
    AddedToken a;
    a.id = t.at("id").get<std::uint32_t>();
    a.content = t.at("content").get<std::string>();
    a.single_word = t.value("single_word", false);
    a.lstrip = t.value("lstrip", false);
    a.rstrip = t.value("rstrip", false);
    // When the file does not say, special tokens are matched in the raw text and the others after
    // normalisation.
    a.normalized = t.value("normalized", !t.value("special", false));
    // An empty string is found at every position, so such an entry is dropped.
    if (a.content.empty()) continue;
    (a.normalized && impl.normalizer ? impl.added_normalized : impl.added).push_back(std::move(a));
  }
  // Longest first, so that at one position the longest token wins.
  for (auto* list : {&impl.added, &impl.added_normalized}) {
    // The stable sort keeps file order among tokens of equal length.
    std::stable_sort(list->begin(), list->end(), [](const AddedToken& a, const AddedToken& b) {
      return a.content.size() > b.content.size();
    });
  }
}

}  // namespace

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(file_error(e.what()));
  }
  // value() throws on anything but an object, so this gives a plainer message for input such as
  // "[]".
  if (!j.is_object()) return std::unexpected(file_error("not a JSON object"));
  auto impl = std::make_shared<Impl>();
  // One handler covers the parsers below, which read values without checking each type.
  try {
    ZORV_ASSIGN_OR_RETURN(impl->normalizer, parse_normalizer(j.value("normalizer", json())));
    ZORV_ASSIGN_OR_RETURN(impl->bert_pre_tokenizer,
                           parse_pre_tokenizer(j.value("pre_tokenizer", json())));
    ZORV_ASSIGN_OR_RETURN(impl->model, parse_model(j.value("model", json())));
    ZORV_ASSIGN_OR_RETURN(impl->truncation, parse_truncation(j.value("truncation", json())));
    ZORV_ASSIGN_OR_RETURN(impl->padding, parse_padding(j.value("padding", json())));
    parse_added(j.value("added_tokens", json()), *impl);
  } catch (const json::exception& e) {
    return std::unexpected(file_error(e.what()));
  }
  // From here on the Impl is const, and copies of the Tokenizer share it.
  return Tokenizer(std::move(impl));
}

// Binary mode keeps the bytes as stored. An empty file opens well and is then refused as invalid
// JSON.
Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error(fmt::format("Cannot open tokenizer file {}", path.string())));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(Error(fmt::format("Cannot read tokenizer file {}", path.string())));
  return from_json(buffer.str());
}

Result<Encoding> Tokenizer::encode(std::string_view text) const {
  Encoding enc;
  // The visitor never stops early, since left truncation needs the last tokens and so the whole
  // sequence.
  ZORV_TRY(visit_tokens(text, [&](const Token& t) {
    enc.tokens.push_back(t);
    return true;
  }));
  auto& tokens = enc.tokens;
  if (const auto& t = impl_->truncation; t && tokens.size() > t->max_length) {
    if (t->direction == Direction::kRight) {
      tokens.resize(t->max_length);
    } else {
      // With five tokens and a maximum of two, the first three are erased.
      tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(t->max_length));
    }
  }
  if (const auto& p = impl_->padding) {
    // The target is never below the current count, so a shorter fixed length cuts nothing and the
    // subtraction for `missing` cannot wrap.
    std::size_t target = std::max(tokens.size(), p->fixed_length.value_or(0));
    if (p->pad_to_multiple_of && *p->pad_to_multiple_of > 0) {
      const std::size_t m = *p->pad_to_multiple_of;
      // Rounds up to a multiple: 5 tokens with m = 4 give (5 + 3) / 4 * 4 = 8, and 8 stays 8. The
      // check above keeps a zero multiple from dividing.
      target = (target + m - 1) / m * m;
    }
    const Token pad{p->pad_id, 0, 0};
    const std::size_t missing = target - tokens.size();
    if (p->direction == Direction::kRight) {
      tokens.insert(tokens.end(), missing, pad);
    } else {
      tokens.insert(tokens.begin(), missing, pad);
    }
  }
  return enc;
}

const std::optional<TruncationParams>& Tokenizer::truncation() const { return impl_->truncation; }
const std::optional<PaddingParams>& Tokenizer::padding() const { return impl_->padding; }

// Added tokens come first, so their id wins over a vocabulary entry with the same text. They are
// compared one by one; the vocabulary is hashed, and its transparent hash takes the view without
// building a string.
std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  for (const auto* list : {&impl_->added, &impl_->added_normalized}) {
    for (const AddedToken& a : *list) {
      if (a.content == token) return a.id;
    }
  }
  auto it = impl_->model.vocab.find(token);
  if (it == impl_->model.vocab.end()) return std::nullopt;
  return it->second;
}

// Counts the model's entries; an added token that is not among them is not included.
std::size_t Tokenizer::vocab_size() const { return impl_->model.vocab.size(); }

}  // namespace platform::tokenizers
