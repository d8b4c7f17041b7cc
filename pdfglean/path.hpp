#pragma once
// The interpreter's current path: path elements in user space as written in the stream.

#include <optional>
#include <variant>
#include <vector>

namespace pdfglean {

struct MoveTo {
  double x, y;
};
struct LineTo {
  double x, y;
};
struct CurveTo {
  double x1, y1, x2, y2, x3, y3;
};
struct Rect {
  double x, y, width, height;
};
struct Close {};

using PathOp = std::variant<MoveTo, LineTo, CurveTo, Rect, Close>;

struct Path {
  std::vector<PathOp> ops;

  /// The end point of the last element; none when the path is empty or ends with Rect/Close.
  std::optional<std::pair<double, double>> current_point() const;
};

}  // namespace pdfglean
