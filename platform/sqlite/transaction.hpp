#pragma once
// A transaction on one connection, rolled back unless committed.
//
// Transactions begin IMMEDIATE: every transaction of this code base writes, and taking the write
// lock up front makes a competing writer wait through the busy time-out instead of failing when
// a read lock would have to be upgraded.
//
// Thread-safety: as its connection. The connection must outlive the transaction.

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {

class Transaction {
 public:
  /// Begins a transaction on `connection`. Errors: SQLite's (busy, already in a transaction).
  [[nodiscard]] static Result<Transaction> begin(Connection& connection);

  /// Rolls back when neither commit() nor rollback() has run.
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  /// Commits. On failure the transaction is rolled back (by SQLite or by the destructor).
  [[nodiscard]] Result<void> commit();
  [[nodiscard]] Result<void> rollback();

  Connection& connection() { return *connection_; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool open_ = true;
};

}  // namespace platform::sqlite
