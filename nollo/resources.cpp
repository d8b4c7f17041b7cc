/*
 * Holds the process-wide resource directory and joins relative paths onto it, returning an error
 * while the directory is unset.
 */
#include "nollo/resources.hpp"

namespace nollo {

OnceCell<std::filesystem::path> RESOURCE_PATH;

Result<std::filesystem::path> resource_file(std::string_view relative) {
  const std::filesystem::path* base = RESOURCE_PATH.get();
  if (base == nullptr) return std::unexpected(Error("the resource directory is not known yet"));
  return *base / relative;
}

}  // namespace nollo
