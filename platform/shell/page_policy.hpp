#pragma once
// What the shell's web view may show and load: its pages come from one origin,
// <scheme>://<host> ("zorv://localhost"), and nothing else is navigated to, served or loaded.
//
// Origins are compared the way the web view itself compares them: scheme and host lower-cased,
// then exactly, so "ZORV://LOCALHOST/" is the application's origin and "zorv://localhost:1/",
// "zorv://user@localhost/" and "zorv://local%68ost/" are not.
//
// Thread-safety: pure functions; Origin is an immutable value.

#include <span>
#include <string>
#include <string_view>

namespace platform::shell {

class Origin {
 public:
  /// Requires: `scheme` and `host` are not empty (they are lower-cased here).
  Origin(std::string_view scheme, std::string_view host);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  /// "<scheme>://<host>".
  std::string text() const { return scheme_ + "://" + host_; }

  /// True when `uri` belongs to this origin: after lower-casing, its scheme and its authority
  /// (everything between "//" and the first "/", "?" or "#") equal this origin's exactly.
  bool contains(std::string_view uri) const;

 private:
  std::string scheme_;
  std::string host_;
};

/// True when the web view may navigate (the page or one of its frames) to `uri`: the origin's
/// own addresses, and "about:blank" and "about:srcdoc", the documents frames begin with.
bool navigation_allowed(std::string_view uri, const Origin& origin);

/// The Content-Security-Policy sent with every served file: scripts, styles, fonts, images and
/// connections from the page's own origin only, nothing else from anywhere (default-src
/// 'none'), no plugins, no <base>, and frames only from `frame_sources` (CSP source
/// expressions such as "'self'"; none when empty).
std::string content_security_policy(std::span<const std::string> frame_sources);

/// `uri` as it may be logged: without query and fragment (a refused request may carry a secret
/// there), cut to 200 bytes, in quoted debug form.
std::string loggable_uri(std::string_view uri);

}  // namespace platform::shell
