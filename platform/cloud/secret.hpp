#pragma once
// `platform::cloud::Secret`: a key, a secret or a token. Its debug form never shows the text; the
// text is reached only through `expose`, where it goes into a signature or a header.
//
// Thread-safety: a plain value.

#include <string>
#include <utility>

namespace platform::cloud {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}

  const std::string& expose() const { return text_; }
  bool empty() const { return text_.empty(); }
  /// "***" (or "" for an empty secret, so a missing value shows as such).
  std::string debug() const { return text_.empty() ? "\"\"" : "\"***\""; }

  bool operator==(const Secret&) const = default;

 private:
  std::string text_;
};

}  // namespace platform::cloud
