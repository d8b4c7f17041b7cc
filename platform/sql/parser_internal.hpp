/*
 * Declares the one parser object whose methods, spread over several sources, read a token vector
 * through a shared cursor and return either a tree or an error. Expressions are parsed by
 * strength: an operand is read, next_precedence() rates the token after it, and infix() folds both
 * into a larger node. Queries and expressions call each other for subqueries, so nesting is
 * limited twice, by DepthGuard for calls and by build() for the finished tree. Errors travel
 * upward as values, and the cursor is not put back unless a method does so itself.
 */
#pragma once
// The recursive-descent parser behind parser.hpp, split over parser.cpp (tokens and expressions),
// parser_infix.cpp (operators), parser_keyword_forms.cpp (keyword forms), parser_types.cpp (data
// types) and parser_query.cpp (statements).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/ast.hpp"
#include "platform/sql/error.hpp"
#include "platform/sql/query.hpp"
#include "platform/sql/token.hpp"

namespace platform::sql::internal {

// Binding strengths; a higher number binds tighter.
inline constexpr int kOrPrec = 5;
inline constexpr int kAndPrec = 10;
// Lies between AND and IS, so an operand parsed at this strength takes a = b whole but stops at
// AND.
inline constexpr int kUnaryNotPrec = 15;
inline constexpr int kIsPrec = 17;
inline constexpr int kLikePrec = 19;
inline constexpr int kComparisonPrec = 20;  // =, <, IN, BETWEEN
inline constexpr int kPipePrec = 21;
inline constexpr int kCaretPrec = 22;
inline constexpr int kAmpersandPrec = 23;
// Tighter than the comparisons, unlike OR and AND: a XOR b = c groups as (a XOR b) = c.
inline constexpr int kXorPrec = 24;
inline constexpr int kShiftPrec = 25;
inline constexpr int kPlusMinusPrec = 30;
inline constexpr int kMulDivPrec = 40;
inline constexpr int kAtTimeZonePrec = 41;
inline constexpr int kCollatePrec = 42;
inline constexpr int kPostfixPrec = 50;  // ::, [ ]

// Owns the tokens and the single cursor into them. Methods consume as they go, so a caller that
// wants to try something and back out must save index() first and rewind() afterwards.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens);

  Result<Statement> statement();
  Result<ExprPtr> expression_only();

  // ---- tokens (parser.cpp)
  const Token& peek(std::size_t ahead = 0) const;
  const Token& next();
  bool at_end() const { return index_ >= tokens_.size(); }
  bool peek_keyword(std::string_view keyword, std::size_t ahead = 0) const {
    return peek(ahead).is_keyword(keyword);
  }
  /// Consumes the keyword when it is next.
  bool take_keyword(const char* keyword);
  bool take(TokenKind kind);
  Result<void> expect_keyword(const char* keyword);
  Result<void> expect(TokenKind kind, const char* what);
  std::unexpected<ParserError> expected(const std::string& what, const Token& found) const;
  std::unexpected<ParserError> error_here(std::string message) const;
  std::size_t index() const { return index_; }
  // Sets the cursor with no range check. It is also used to skip forward over tokens the caller
  // has already peeked at.
  void rewind(std::size_t index) { index_ = index; }

  // ---- expressions (parser.cpp, parser_infix.cpp, parser_keyword_forms.cpp)
  Result<ExprPtr> expr() { return subexpr(0); }
  // Reads an operand and the operators that bind tighter than `precedence`; one of equal strength
  // is left for the caller.
  Result<ExprPtr> subexpr(int precedence);
  Result<ExprPtr> prefix();
  Result<ExprPtr> word_prefix();
  Result<ExprPtr> paren_prefix();
  Result<ExprPtr> function_call(ObjectName name);
  // Consumes the closing token as well, so callers do not expect() it again.
  Result<std::vector<ExprPtr>> expr_list(TokenKind close);
  int next_precedence() const;
  Result<ExprPtr> infix(ExprPtr left, int precedence);
  Result<ExprPtr> keyword_infix(ExprPtr left, int precedence);
  Result<ExprPtr> is_infix(ExprPtr left);
  Result<ExprPtr> negatable_infix(ExprPtr left, bool negated);
  // Success with a null pointer means that no special form starts here, so callers must test the
  // pointer as well as the result.
  Result<ExprPtr> special_form();
  Result<ExprPtr> case_expr();
  Result<ExprPtr> cast_expr(node::CastKind kind);
  Result<ExprPtr> extract_expr();
  Result<ExprPtr> ceil_floor_expr(bool ceil);
  Result<ExprPtr> position_expr();
  Result<ExprPtr> substring_expr();
  Result<ExprPtr> trim_expr();
  Result<ExprPtr> overlay_expr();
  Result<ExprPtr> interval_expr();
  Result<ExprPtr> typed_string();
  /// `node` made a heap expression, refused when deeper than the limit.
  template <typename T>
  Result<ExprPtr> build(T node);

  // ---- data types (parser_types.cpp)
  Result<DataType> data_type();
  Result<std::optional<std::uint64_t>> optional_length();
  Result<std::uint64_t> unsigned_number();

  // ---- queries (parser_query.cpp)
  Result<std::unique_ptr<Query>> query();
  Result<std::unique_ptr<SetExpr>> set_expr(int precedence);
  Result<std::unique_ptr<SetExpr>> set_primary();
  Result<Select> select();
  Result<SelectItem> select_item();
  Result<TableWithJoins> table_with_joins();
  Result<TableFactor> table_factor();
  Result<ObjectName> object_name();
  Result<Ident> identifier();

  // Counts nested parser calls; refuses to go deeper than kMaxExprDepth.
  class DepthGuard {
   public:
    // Counts first and is asked afterwards through exceeded(). The destructor takes the count back
    // on every way out, early error returns included.
    explicit DepthGuard(Parser& parser) : parser_(parser) { ++parser_.depth_; }
    ~DepthGuard() { --parser_.depth_; }
    // A copy would lower the depth twice for one increment.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool exceeded() const;

   private:
    Parser& parser_;
  };

 private:
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  // Number of DepthGuard objects alive at the moment.
  std::size_t depth_ = 0;
  Token eof_;
};

/// Keywords that end an expression or a select item instead of naming a column.
bool is_reserved(const Token& token);

}  // namespace platform::sql::internal

#include "platform/sql/limits.hpp"

namespace platform::sql::internal {

// Checks the depth of the tree, which the call count does not cover: in a + a + a + ... each
// operator puts the previous result one level deeper without nesting the calls. The new node is
// destroyed when refused, and the error points at the next unread token.
template <typename T>
Result<ExprPtr> Parser::build(T node) {
  ExprPtr e = make_expr(std::move(node));
  if (e->depth > kMaxExprDepth) {
    const Token& t = peek();
    return std::unexpected(ParserError::recursion_limit(t.location.line, t.location.column));
  }
  return e;
}

// A depth equal to the limit still passes; the first level beyond it fails.
inline bool Parser::DepthGuard::exceeded() const { return parser_.depth_ > kMaxExprDepth; }

}  // namespace platform::sql::internal
