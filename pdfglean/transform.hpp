#pragma once
// 2-D affine transforms [a b c d e f] in PDF order: (x, y) -> (a·x + c·y + e, b·x + d·y + f).
// Value type; thread-compatible.

namespace pdfglean {

struct Transform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Transform identity() { return {}; }
  static constexpr Transform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

  /// This transform applied first, then `then` (the PDF convention `this × then`).
  constexpr Transform pre_multiply(const Transform& then) const {
    return {a * then.a + b * then.c,          a * then.b + b * then.d,
            c * then.a + d * then.c,          c * then.b + d * then.d,
            e * then.a + f * then.c + then.e, e * then.b + f * then.d + then.f};
  }
  constexpr Transform operator*(const Transform& then) const { return pre_multiply(then); }

  struct Point {
    double x, y;
  };
  constexpr Point apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }

  constexpr bool operator==(const Transform&) const = default;
};

}  // namespace pdfglean
