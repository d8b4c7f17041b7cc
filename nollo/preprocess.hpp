#pragma once
// Clean-up of extracted text (EPUB document bodies, PDF text) before it is cut into chunks.
//
// Thread-safety: a pure function.

#include <string>

namespace nollo {

/// Applies, in order, each to the whole result of the one before:
/// 1. a run of four or more equal punctuation or symbol characters (Unicode categories P and S)
///    becomes three of them; letters, digits and every other character are kept as they are;
/// 2. every run of Unicode white space becomes one space;
/// 3. two or more hyphen-minus characters become one; 4. two or more low lines become one;
/// 5. every NUL becomes a backslash, a space and the digit zero;
/// then trims Unicode white space from both ends. Linear in the text's length; no failure.
/// Bytes that are not valid UTF-8 are kept and compared as characters of their own.
[[nodiscard]] std::string preprocess_text(std::string text);

}  // namespace nollo
