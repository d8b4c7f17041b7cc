// Binary, postfix and keyword operators of the expression parser.

#include <optional>

#include "platform/sql/parser_internal.hpp"

namespace platform::sql::internal {

namespace {

// Maps a symbol token to its tree operator; "=" and "==" both give kEq, so the tree does not
// record which was written. infix() dereferences the result without testing it, so a kind that
// operator_precedence() gives a strength must be listed here or be handled earlier in infix().
std::optional<BinaryOperator> binary_operator(TokenKind kind) {
  switch (kind) {
    case TokenKind::kPlus:
      return BinaryOperator::kPlus;
    case TokenKind::kMinus:
      return BinaryOperator::kMinus;
    case TokenKind::kMul:
      return BinaryOperator::kMultiply;
    case TokenKind::kDiv:
      return BinaryOperator::kDivide;
    case TokenKind::kMod:
      return BinaryOperator::kModulo;
    case TokenKind::kStringConcat:
      return BinaryOperator::kStringConcat;
    case TokenKind::kGt:
      return BinaryOperator::kGt;
    case TokenKind::kLt:
      return BinaryOperator::kLt;
    case TokenKind::kGtEq:
      return BinaryOperator::kGtEq;
    case TokenKind::kLtEq:
      return BinaryOperator::kLtEq;
    case TokenKind::kSpaceship:
      return BinaryOperator::kSpaceship;
    case TokenKind::kEq:
    case TokenKind::kDoubleEq:
      return BinaryOperator::kEq;
    case TokenKind::kNeq:
      return BinaryOperator::kNotEq;
    case TokenKind::kPipe:
      return BinaryOperator::kBitwiseOr;
    case TokenKind::kAmpersand:
      return BinaryOperator::kBitwiseAnd;
    case TokenKind::kCaret:
      return BinaryOperator::kBitwiseXor;
    case TokenKind::kShiftLeft:
      return BinaryOperator::kShiftLeft;
    case TokenKind::kShiftRight:
      return BinaryOperator::kShiftRight;
    case TokenKind::kTilde:
      return BinaryOperator::kRegexMatch;
    case TokenKind::kTildeAsterisk:
      return BinaryOperator::kRegexIMatch;
    case TokenKind::kExclamationMarkTilde:
      return BinaryOperator::kRegexNotMatch;
    case TokenKind::kExclamationMarkTildeAsterisk:
      return BinaryOperator::kRegexNotIMatch;
    default:
      return std::nullopt;
  }
}

// The operators that may be followed by ANY, SOME or ALL and a parenthesis. kSpaceship is left out
// although it binds like the others, so its right side is read as an ordinary operand.
bool is_comparison(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::kEq:
    case BinaryOperator::kNotEq:
    case BinaryOperator::kLt:
    case BinaryOperator::kGt:
    case BinaryOperator::kLtEq:
    case BinaryOperator::kGtEq:
      return true;
    default:
      return false;
  }
}

// Both operator_precedence() and infix() ask this, so a kind added here gets its binding strength
// and its JsonAccess node together.
bool is_json_operator(TokenKind kind) {
  switch (kind) {
    case TokenKind::kArrow:
    case TokenKind::kLongArrow:
    case TokenKind::kHashArrow:
    case TokenKind::kHashLongArrow:
    case TokenKind::kAtArrow:
    case TokenKind::kArrowAt:
      return true;
    default:
      return false;
  }
}

// Strength of a symbol operator, or 0 for a token that does not continue an expression. It must
// stay in step with binary_operator(): a kind with a strength here and no case in infix() would
// leave an empty optional to be dereferenced.
int operator_precedence(TokenKind kind) {
  switch (kind) {
    case TokenKind::kEq:
    case TokenKind::kDoubleEq:
    case TokenKind::kNeq:
    case TokenKind::kLt:
    case TokenKind::kGt:
    case TokenKind::kLtEq:
    case TokenKind::kGtEq:
    case TokenKind::kSpaceship:
      return kComparisonPrec;
    case TokenKind::kPlus:
    case TokenKind::kMinus:
    case TokenKind::kStringConcat:
      return kPlusMinusPrec;
    case TokenKind::kMul:
    case TokenKind::kDiv:
    case TokenKind::kMod:
      return kMulDivPrec;
    case TokenKind::kPipe:
      return kPipePrec;
    case TokenKind::kCaret:
      return kCaretPrec;
    case TokenKind::kAmpersand:
      return kAmpersandPrec;
    case TokenKind::kShiftLeft:
    case TokenKind::kShiftRight:
      return kShiftPrec;
    case TokenKind::kTilde:
    case TokenKind::kTildeAsterisk:
    case TokenKind::kExclamationMarkTilde:
    case TokenKind::kExclamationMarkTildeAsterisk:
      return kLikePrec;
    case TokenKind::kDoubleColon:
    case TokenKind::kLBracket:
      return kPostfixPrec;
    default:
      // JSON operators bind like + and -, so a -> 'b' = 'c' groups as (a -> 'b') = 'c', 30 against
      // 20.
      return is_json_operator(kind) ? kPlusMinusPrec : 0;
  }
}

}  // namespace

// Tells how tightly the next token binds as an operator, without consuming anything; 0 means it is
// none and the expression ends before it. Words are looked at in context, because NOT and AT are
// operators only together with the words after them.
int Parser::next_precedence() const {
  const Token& t = peek();
  if (t.kind != TokenKind::kWord) return operator_precedence(t.kind);
  // A quoted word is a name even when it spells an operator.
  if (t.quote != 0) return 0;
  if (t.is_keyword("OR")) return kOrPrec;
  if (t.is_keyword("AND")) return kAndPrec;
  if (t.is_keyword("XOR")) return kXorPrec;
  if (t.is_keyword("DIV")) return kMulDivPrec;
  if (t.is_keyword("IS")) return kIsPrec;
  if (t.is_keyword("IN") || t.is_keyword("BETWEEN")) return kComparisonPrec;
  if (t.is_keyword("LIKE") || t.is_keyword("ILIKE") || t.is_keyword("SIMILAR") ||
      t.is_keyword("RLIKE") || t.is_keyword("REGEXP")) {
    return kLikePrec;
  }
  // After an operand, NOT counts only as the start of NOT IN, NOT LIKE and the like, and takes the
  // strength of the word it negates. Followed by another word it gives 0 and stays unread.
  if (t.is_keyword("NOT")) {
    const Token& n = peek(1);
    if (n.is_keyword("IN") || n.is_keyword("BETWEEN")) return kComparisonPrec;
    if (n.is_keyword("LIKE") || n.is_keyword("ILIKE") || n.is_keyword("SIMILAR") ||
        n.is_keyword("RLIKE") || n.is_keyword("REGEXP")) {
      return kLikePrec;
    }
    return 0;
  }
  // All three words are checked here because keyword_infix() later skips TIME and ZONE without
  // looking at them.
  if (t.is_keyword("AT") && peek_keyword("TIME", 1) && peek_keyword("ZONE", 2)) {
    return kAtTimeZonePrec;
  }
  if (t.is_keyword("COLLATE")) return kCollatePrec;
  return 0;
}

// Consumes one operator and what belongs to it, with `left` as the operand already read.
// `precedence` is the operator's own strength, and next_precedence() must have given a non-zero
// value for the current token.
Result<ExprPtr> Parser::infix(ExprPtr left, int precedence) {
  // The reference is read again after next() has moved on, so the token storage must not change
  // during parsing.
  const Token& t = peek();
  // Decided before next(), since keyword_infix() consumes the operator word itself.
  if (t.kind == TokenKind::kWord) return keyword_infix(std::move(left), precedence);
  next();
  if (t.kind == TokenKind::kDoubleColon) {
    auto type = data_type();
    if (!type) return std::unexpected(std::move(type).error());
    return build(node::Cast{node::CastKind::kDoubleColon, std::move(left), std::move(*type)});
  }
  if (t.kind == TokenKind::kLBracket) {
    // The bracket closes the index, so any operator may stand in it and parsing restarts at
    // strength 0. Only one pair is read per call: in a[1][2], the first Subscript becomes `left`
    // of the second.
    auto index = expr();
    if (!index) return index;
    if (auto r = expect(TokenKind::kRBracket, "]"); !r)
      return std::unexpected(std::move(r).error());
    return build(node::Subscript{std::move(left), std::move(*index)});
  }
  if (is_json_operator(t.kind)) {
    auto right = subexpr(precedence);
    if (!right) return right;
    return build(node::JsonAccess{std::move(left), render(t), std::move(*right)});
  }
  const BinaryOperator op = *binary_operator(t.kind);
  // The quantifier is recognised only with a parenthesis after it; otherwise the word goes down
  // the ordinary operand path below.
  if (is_comparison(op) && (peek_keyword("ANY") || peek_keyword("SOME") || peek_keyword("ALL")) &&
      peek(1).kind == TokenKind::kLParen) {
    // ANY and SOME mean the same and both store false here.
    const bool all = peek_keyword("ALL");
    next();
    auto inner = prefix();  // the parenthesised operand, a subquery or an expression
    if (!inner) return inner;
    if (auto* nested = std::get_if<node::Nested>(&(*inner)->node)) {
      // A parenthesised expression arrives wrapped in Nested, which AnyAll does not need. The
      // child is moved to a local first, so it has left the wrapper before the assignment destroys
      // that wrapper.
      ExprPtr unwrapped = std::move(nested->expr);
      *inner = std::move(unwrapped);
    }
    return build(node::AnyAll{all, std::move(left), op, std::move(*inner)});
  }
  // The right operand stops at operators of equal strength, which makes chains group to the left:
  // in 1 - 2 - 3 the first minus takes only 2, and the second then gets (1 - 2) as its left side.
  auto right = subexpr(precedence);
  if (!right) return right;
  return build(node::BinaryOp{std::move(left), op, std::move(*right)});
}

// Handles operators spelled as words. It consumes the word, builds the plain binary ones itself
// and hands IS and the negatable family to their own methods, which expect the cursor at different
// places.
Result<ExprPtr> Parser::keyword_infix(ExprPtr left, int precedence) {
  const Token& t = next();
  std::optional<BinaryOperator> op;
  if (t.is_keyword("OR")) op = BinaryOperator::kOr;
  if (t.is_keyword("AND")) op = BinaryOperator::kAnd;
  if (t.is_keyword("XOR")) op = BinaryOperator::kXor;
  if (t.is_keyword("DIV")) op = BinaryOperator::kIntegerDivide;
  if (op) {
    auto right = subexpr(precedence);
    if (!right) return right;
    return build(node::BinaryOp{std::move(left), *op, std::move(*right)});
  }
  if (t.is_keyword("IS")) return is_infix(std::move(left));
  if (t.is_keyword("NOT")) return negatable_infix(std::move(left), /*negated=*/true);
  if (t.is_keyword("AT")) {
    // next_precedence() has already checked both words.
    index_ += 2;  // TIME ZONE
    auto zone = subexpr(kAtTimeZonePrec);
    if (!zone) return zone;
    return build(node::AtTimeZone{std::move(left), std::move(*zone)});
  }
  if (t.is_keyword("COLLATE")) {
    auto name = object_name();
    if (!name) return std::unexpected(std::move(name).error());
    return build(node::Collate{std::move(left), std::move(*name)});
  }
  // negatable_infix() tests for IN, BETWEEN, LIKE and the others itself, so the word just consumed
  // is put back. In the NOT case above, only NOT is gone and the cursor is already right.
  rewind(index() - 1);
  return negatable_infix(std::move(left), /*negated=*/false);
}

// Reads what follows IS, which the caller has consumed. The constant tests need no right operand;
// only DISTINCT FROM parses one.
Result<ExprPtr> Parser::is_infix(ExprPtr left) {
  const bool negated = take_keyword("NOT");
  using K = node::IsKind;
  std::optional<K> kind;
  if (take_keyword("NULL"))
    kind = negated ? K::kNotNull : K::kNull;
  else if (take_keyword("TRUE"))
    kind = negated ? K::kNotTrue : K::kTrue;
  else if (take_keyword("FALSE"))
    kind = negated ? K::kNotFalse : K::kFalse;
  else if (take_keyword("UNKNOWN"))
    kind = negated ? K::kNotUnknown : K::kUnknown;
  if (kind) return build(node::Is{*kind, std::move(left)});
  if (take_keyword("DISTINCT")) {
    if (auto r = expect_keyword("FROM"); !r) return std::unexpected(std::move(r).error());
    // At strength 17 the operand takes in comparisons but stops at AND: a IS DISTINCT FROM b AND c
    // ends the operand at b.
    auto right = subexpr(kIsPrec);
    if (!right) return right;
    return build(node::IsDistinctFrom{std::move(left), std::move(*right), negated});
  }
  return expected("[NOT] NULL or TRUE|FALSE|UNKNOWN or [NOT] DISTINCT FROM after IS", peek());
}

// Shared by the plain and the NOT forms. The cursor must be on the operator word, with any NOT
// already consumed and passed as `negated`.
Result<ExprPtr> Parser::negatable_infix(ExprPtr left, bool negated) {
  if (take_keyword("IN")) {
    if (auto r = expect(TokenKind::kLParen, "("); !r) return std::unexpected(std::move(r).error());
    // SELECT as the first word is what marks a subquery; anything else is read as a list of
    // expressions.
    if (peek_keyword("SELECT")) {
      auto q = query();
      if (!q) return std::unexpected(std::move(q).error());
      if (auto r = expect(TokenKind::kRParen, ")"); !r)
        return std::unexpected(std::move(r).error());
      return build(node::InSubquery{std::move(left), std::move(*q), negated});
    }
    // Refuses IN () before expr_list() is asked to read it.
    if (peek().kind == TokenKind::kRParen) return expected("an expression", peek());
    auto list = expr_list(TokenKind::kRParen);
    if (!list) return std::unexpected(std::move(list).error());
    return build(node::InList{std::move(left), std::move(*list), negated});
  }
  if (take_keyword("BETWEEN")) {
    // Both bounds are parsed at 20, above the 10 of AND, so AND is left for the check below. In x
    // BETWEEN 1 AND 2 AND y, the low bound is 1, the high bound is 2, and the second AND stays for
    // the enclosing expression.
    auto low = subexpr(kComparisonPrec);
    if (!low) return low;
    if (auto r = expect_keyword("AND"); !r) return std::unexpected(std::move(r).error());
    auto high = subexpr(kComparisonPrec);
    if (!high) return high;
    return build(node::Between{std::move(left), negated, std::move(*low), std::move(*high)});
  }
  if (peek_keyword("RLIKE") || peek_keyword("REGEXP")) {
    // Both spellings share one node; the flag keeps which one was written.
    const bool regexp = next().is_keyword("REGEXP");
    auto pattern = subexpr(kLikePrec);
    if (!pattern) return pattern;
    return build(node::RLike{negated, std::move(left), std::move(*pattern), regexp});
  }
  node::Like like;
  if (take_keyword("LIKE")) {
    like.kind = node::LikeKind::kLike;
  } else if (take_keyword("ILIKE")) {
    like.kind = node::LikeKind::kILike;
  } else if (take_keyword("SIMILAR")) {
    if (auto r = expect_keyword("TO"); !r) return std::unexpected(std::move(r).error());
    like.kind = node::LikeKind::kSimilarTo;
  } else {
    return expected("IN, BETWEEN, LIKE, ILIKE, SIMILAR TO or RLIKE", peek());
  }
  auto pattern = subexpr(kLikePrec);
  if (!pattern) return pattern;
  // Open to LIKE, ILIKE and SIMILAR TO alike; the RLIKE and REGEXP branch has already returned.
  // The escape must be a quoted string, not an expression.
  if (take_keyword("ESCAPE")) {
    if (peek().kind != TokenKind::kSingleQuotedString)
      return expected("an escape character", peek());
    like.escape = next().text;
  }
  like.negated = negated;
  like.expr = std::move(left);
  like.pattern = std::move(*pattern);
  return build(std::move(like));
}

}  // namespace platform::sql::internal
