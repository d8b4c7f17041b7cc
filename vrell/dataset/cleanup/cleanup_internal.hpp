#pragma once
// What the two steps of a cleanup (cleanup.cpp, cleanup_delete.cpp) share.

#include <string>

#include "vrell_io/client/path.hpp"

namespace vrell::dataset::cleanup {

/// `path` below `base`, segments joined by "/"; the whole path when it is not below it.
std::string relative(const vrell_io::client::Path& base, const vrell_io::client::Path& path);

}  // namespace vrell::dataset::cleanup
