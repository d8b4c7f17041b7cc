/*
 * Drives one SQLite transaction by running BEGIN, COMMIT and ROLLBACK scripts, with open_
 * recording whether the destructor still has a rollback to attempt.
 */
#include "platform/sqlite/transaction.hpp"

#include <utility>

namespace platform::sqlite {

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto begun = connection.execute_script("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(std::move(begun).error());
  }
  return Transaction(connection);
}

// Clears the source's open_, so destroying the moved-from object cannot roll back the transaction
// its new owner holds.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  // SQLite ends the transaction itself after some errors, and a ROLLBACK would then fail.
  if (open_ && connection_->in_transaction()) {
    (void)connection_->execute_script("ROLLBACK");
  }
}

Result<void> Transaction::commit() {
  auto committed = connection_->execute_script("COMMIT");
  if (committed) open_ = false;
  return committed;
}

Result<void> Transaction::rollback() {
  open_ = false;
  if (!connection_->in_transaction()) return {};
  return connection_->execute_script("ROLLBACK");
}

}  // namespace platform::sqlite
