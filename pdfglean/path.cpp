/*
 * Derives the current point from the last path element alone; for a curve that is (x3, y3), not a
 * control point.
 */
#include "pdfglean/path.hpp"

namespace pdfglean {

std::optional<std::pair<double, double>> Path::current_point() const {
  if (ops.empty()) return std::nullopt;
  const PathOp& last = ops.back();
  if (auto* m = std::get_if<MoveTo>(&last)) return std::pair{m->x, m->y};
  if (auto* l = std::get_if<LineTo>(&last)) return std::pair{l->x, l->y};
  if (auto* c = std::get_if<CurveTo>(&last)) return std::pair{c->x3, c->y3};
  return std::nullopt;
}

}  // namespace pdfglean
