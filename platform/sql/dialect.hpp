#pragma once
// Dialects decide which characters make up names and which character opens a quoted name. The
// tokenizer asks its dialect for every character it reads; everything else about the syntax is
// fixed. A dialect built on another one keeps the other's rules for what it does not override.
//
// Thread-safety: dialects are immutable and may be shared between threads.

#include <string>

namespace platform::sql {

class Dialect {
 public:
  virtual ~Dialect() = default;

  /// Whether `c` may start an unquoted name.
  virtual bool is_identifier_start(char32_t c) const = 0;
  /// Whether `c` may continue an unquoted name.
  virtual bool is_identifier_part(char32_t c) const = 0;
  /// Whether `c` opens a quoted (delimited) name; the same character closes it.
  virtual bool is_delimited_identifier_start(char32_t c) const = 0;
  /// The dialect's debug form, e.g. "GenericDialect".
  virtual std::string debug() const = 0;
};

/// The permissive default: names start with a letter (any Unicode alphabetic character), "_",
/// "#" or "@" and continue with those, digits and "$"; double quotes and backticks quote names.
class GenericDialect final : public Dialect {
 public:
  bool is_identifier_start(char32_t c) const override;
  bool is_identifier_part(char32_t c) const override;
  bool is_delimited_identifier_start(char32_t c) const override;
  std::string debug() const override { return "GenericDialect"; }
};

/// Whether `c` is a Unicode alphabetic character (a letter or a letter-like number).
bool is_alphabetic(char32_t c);

}  // namespace platform::sql
