/*
 * Resolves the region from the environment, the selected profile and fixed fall-backs, taking the
 * first value found.
 */
#include "platform/cloud/aws/region.hpp"

#include <cstdlib>

#include "platform/cloud/aws/profile_file.hpp"

namespace platform::cloud::aws {

RegionChain RegionChain::default_chain() { return RegionChain(); }

// Callable only on an rvalue, so calls are chained on a temporary and the list is moved along
// instead of copied.
RegionChain RegionChain::or_else(std::string region) && {
  fallbacks_.push_back(std::move(region));
  return std::move(*this);
}

std::optional<std::string> RegionChain::region() const {
  for (const char* variable : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  // The files are read only when neither variable is set; a missing profile or an empty region
  // falls through.
  if (auto profile = load_profile(selected_profile())) {
    if (auto it = profile->find("region"); it != profile->end() && !it->second.empty()) {
      return it->second;
    }
  }
  if (!fallbacks_.empty()) return fallbacks_.front();
  return std::nullopt;
}

}  // namespace platform::cloud::aws
