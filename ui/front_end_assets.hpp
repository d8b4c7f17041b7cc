#pragma once
// The front end's files (its page "index.html", scripts, style sheets, images and fonts),
// embedded into the executable at build time (see ui/CMakeLists.txt).

#include <span>

#include "platform/shell/asset.hpp"

namespace ui {

/// Every embedded file, in path order. Static data: valid for the whole process.
std::span<const platform::shell::Asset> front_end_assets();

}  // namespace ui
