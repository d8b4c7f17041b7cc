#pragma once
// Finds where the markup tokens of an XML document end while it streams past, so that the
// parser is handed whole tokens. The parser scans an unfinished token again from its start on
// every piece of input it is given, so one huge tag, comment or reference fed in pieces costs
// time in the square of its size; handed whole, every byte is scanned once. No real document
// holds a token near kMaxMarkupBytes, and one that does is refused before it is held.
//
// Tokens: a tag (an element's name and attributes, quoted values skipped whole), a comment, a
// processing instruction, a declaration (a DOCTYPE with its internal subset), an entity or
// character reference in text. Text and the contents of CDATA sections are not tokens: the
// parser reports them as they arrive. The scanner follows the syntax only as far as it needs
// to; a malformed document is left to the parser to judge. The internal subset is read as XML's
// grammar has it: markup declarations (whose quoted literals may hold any byte), processing
// instructions and comments (which open no quote), references and white space between them.
//
// Thread-safety: a scanner belongs to one reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nollo/error.hpp"

namespace nollo::text_process::xml {

/// Largest markup token of a document, in bytes.
inline constexpr std::size_t kMaxMarkupBytes = 1u << 20;

class MarkupScanner {
 public:
  explicit MarkupScanner(std::size_t limit = kMaxMarkupBytes) : limit_(limit) {}

  /// Scans the next bytes of the stream. False once a token has grown past the limit (the
  /// scanner then stays there).
  [[nodiscard]] bool scan(std::string_view bytes);

  /// How many bytes of the stream, from its start, end outside any token.
  std::uint64_t whole() const { return whole_; }

  /// The refusal: "the document holds a <token> larger than the limit of <limit> bytes".
  [[nodiscard]] Error error() const;

 private:
  enum class State { kText, kOpen, kTag, kComment, kInstruction, kCData, kDeclaration, kReference };
  // Where a declaration is: before its internal subset, between the subset's items, at the
  // start of an item ("<", "<!", "<!-"), inside one, or after the subset's "]".
  enum class Part {
    kHead,
    kSubset,
    kLess,
    kBang,
    kBangDash,
    kComment,
    kInstruction,
    kMarkup,
    kTail
  };

  void step(char c);
  void open(char c);
  void declaration(char c);
  bool quoted(char c);
  void end_token();
  std::size_t scan_text(std::string_view bytes, std::size_t at);
  std::size_t scan_tag(std::string_view bytes, std::size_t at) const;

  std::size_t limit_;
  State state_ = State::kText;
  std::uint64_t at_ = 0;           // offset of the byte being scanned
  std::uint64_t whole_ = 0;        // bytes that end outside a token
  std::uint64_t token_start_ = 0;  // offset of the current token's first byte
  std::string opening_;            // the token's first bytes, until its kind is known
  char quote_ = 0;                 // the open quote of a tag or declaration
  int run_ = 0;                    // closing characters seen in a row ("--", "]]", "?")
  Part part_ = Part::kHead;        // of a declaration
  bool over_ = false;
};

}  // namespace nollo::text_process::xml
