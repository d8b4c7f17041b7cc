#pragma once
// The application's resource directory, recorded once by the window shell's setup hook, and
// the resources found under it.
//
// Thread-safety: RESOURCE_PATH is written once before any command runs and only read after.

#include <filesystem>
#include <string_view>

#include "nollo/error.hpp"
#include "nollo/once_cell.hpp"

namespace nollo {

/// The resource directory; empty until the setup hook stores it.
extern OnceCell<std::filesystem::path> RESOURCE_PATH;

/// `relative` (such as "resources/shared/dags/file_loader.yaml") under the resource directory.
/// Errors: the resource directory has not been recorded.
[[nodiscard]] Result<std::filesystem::path> resource_file(std::string_view relative);

}  // namespace nollo
