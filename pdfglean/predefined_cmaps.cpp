/*
 * Finds a CMap file by name in the collection folders, parses its ranges and appends those of the
 * CMaps it builds on. read_at calls itself for each parent, so a name met through usecmap passes
 * the same name check as the one asked for. A failure anywhere along the chain fails the whole
 * read.
 */
#include "pdfglean/predefined_cmaps.hpp"

#include <fstream>
#include <sstream>

#include "pdfglean/ps_lexer.hpp"

namespace pdfglean::predefined_cmaps {
namespace {

constexpr std::string_view kCollections[] = {"Adobe-Japan1", "Adobe-GB1", "Adobe-CNS1",
                                             "Adobe-Korea1", "Adobe-KR",  "Adobe-Japan2"};
constexpr int kMaxUseDepth = 4;

// The accepted characters include no slash and a leading dot is refused, so dir / collection /
// name is an entry directly inside the collection folder.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '+' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The text of the CMap file `name`, from the first collection folder that has it.
Lookup<std::string> file_text(const std::filesystem::path& dir, std::string_view name) {
  for (std::string_view collection : kCollections) {
    std::ifstream in(dir / collection / name, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  return std::unexpected("no CMap " + std::string(name) + " under " + dir.string());
}

// The name before "usecmap", when the CMap uses another.
std::optional<std::string> used_cmap(std::string_view text) {
  ps::Lexer lex(text);
  std::optional<ps::Token> last;
  while (auto t = lex.next()) {
    if (t->kind == ps::TokenKind::Operator && t->text == "usecmap" && last &&
        last->kind == ps::TokenKind::Name) {
      return last->text;
    }
    // Kept one token back, because the name stands before its operator: when usecmap is read, last
    // holds the name.
    last = std::move(t);
  }
  return std::nullopt;
}

Lookup<CodeMapping> read_at(const std::filesystem::path& dir, std::string_view name, int depth) {
  if (!plain_name(name)) return std::unexpected("unusable CMap name " + std::string(name));
  auto text = file_text(dir, name);
  if (!text) return std::unexpected(text.error());
  auto mapping = read_code_mapping(*text);
  if (!mapping) return std::unexpected(mapping.error());
  // The CMap asked for has depth 0 and parents are followed down to depth 4. A longer chain, or
  // one that loops, ends there without an error, with the ranges gathered so far.
  if (auto parent = used_cmap(*text); parent && depth < kMaxUseDepth) {
    auto used = read_at(dir, *parent, depth + 1);
    if (!used) return std::unexpected(used.error());
    // Its own ranges come first, so that they win over those of the CMap it uses.
    mapping->code_space.insert(mapping->code_space.end(), used->code_space.begin(),
                               used->code_space.end());
    mapping->cid_ranges.insert(mapping->cid_ranges.end(), used->cid_ranges.begin(),
                               used->cid_ranges.end());
  }
  return mapping;
}

}  // namespace

Lookup<CodeMapping> read(const std::filesystem::path& dir, std::string_view name) {
  return read_at(dir, name, 0);
}

}  // namespace pdfglean::predefined_cmaps
