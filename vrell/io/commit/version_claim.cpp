#include "vrell/io/commit/version_claim.hpp"

#include <utility>

#include "vrell/io/commit/transaction_file.hpp"

namespace vrell::io::commit {

namespace tx = vrell::dataset::transaction;

vrell_core::Result<VersionClaim> VersionClaim::take(
    std::shared_ptr<const vrell_io::object_store::ObjectStore> store, vrell_io::client::Path base,
    std::uint64_t read_version) {
  // Only its name matters to a cleanup; the message is a valid transaction all the same, so that
  // anything reading the folder finds nothing malformed.
  const auto claim =
      tx::Transaction::create(read_version, tx::operation::ReserveFragments{0}, std::nullopt);
  VRELL_ASSIGN_OR_RETURN(std::string name, write_transaction_file(*store, base, claim));
  return VersionClaim(std::move(store), std::move(base), std::move(name));
}

VersionClaim::VersionClaim(std::shared_ptr<const vrell_io::object_store::ObjectStore> store,
                           vrell_io::client::Path base, std::string name)
    : store_(std::move(store)), base_(std::move(base)), name_(std::move(name)) {}

VersionClaim::VersionClaim(VersionClaim&& other) noexcept
    : store_(std::move(other.store_)),
      base_(std::move(other.base_)),
      name_(std::exchange(other.name_, std::string())) {}

VersionClaim::~VersionClaim() {
  if (!name_.empty() && store_) remove_transaction_file(*store_, base_, name_);
}

}  // namespace vrell::io::commit
