#pragma once
// Forward declarations of the SQL parser's types.

namespace platform::sql {

class Dialect;
class GenericDialect;
class ParserError;
struct Token;
struct DataType;
struct Expr;
struct Query;
struct Statement;

}  // namespace platform::sql
