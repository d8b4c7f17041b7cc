#pragma once
// The test page (tests/data/page), embedded by the build.

#include <span>

#include "platform/shell/asset.hpp"

namespace platform::shell::testing {
std::span<const platform::shell::Asset> test_page_assets();
}
