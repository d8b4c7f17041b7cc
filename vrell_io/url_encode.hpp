#pragma once
// Percent-encoding of URL parts: a path segment or any text with a chosen set of bytes kept,
// and the form encoding of query keys and values (the counterpart of Url::query_pairs).
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

namespace vrell_io::url {

/// `text` with every byte other than ASCII letters, digits and the bytes of `keep`
/// percent-encoded (upper-case hex).
std::string percent_encode_except(std::string_view text, std::string_view keep);

/// application/x-www-form-urlencoded text of one key or value: letters, digits and "*-._" kept,
/// a space as "+", everything else percent-encoded.
std::string form_encode(std::string_view text);

}  // namespace vrell_io::url
