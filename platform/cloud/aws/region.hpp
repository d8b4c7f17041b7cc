#pragma once
// The AWS region chain: AWS_REGION, then AWS_DEFAULT_REGION, then the "region" of the selected
// profile in the profile files, then any fixed fall-backs the caller adds.
//
// Thread-safety: a plain value; `region` reads the environment and files on every call.

#include <optional>
#include <string>
#include <vector>

namespace platform::cloud::aws {

class RegionChain {
 public:
  /// The environment and profile members.
  static RegionChain default_chain();
  /// This chain with one more member that always answers `region`.
  RegionChain or_else(std::string region) &&;
  /// The first member's answer, or absent.
  std::optional<std::string> region() const;

 private:
  std::vector<std::string> fallbacks_;
};

}  // namespace platform::cloud::aws
