#pragma once
// `vrell::io::commit`: transaction files. Every commit stores its transaction, before anything
// else, as base/_transactions/{read_version}-{uuid}.txn: exactly one pb::Transaction message
// and nothing else (no framing, footer or compression). The manifest of the version it makes
// names the file (name only) in `transaction_file`, so that a later writer can check it for
// conflicts. Until its commit ends, a file no manifest names is also the commit's claim, which
// tells the cleanup of old versions that a commit prepared on {read_version} is in flight
// (commit/version_claim.hpp); a commit that made no version removes its file again, a killed one
// leaves it behind, holding nothing once its claim no longer holds.
//
// Thread-safety: no shared state; concurrent commits write distinct files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrell/dataset/transaction.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell::io::commit {

using vrell::dataset::transaction::Transaction;
using vrell_core::Result;

/// The folder below a dataset's base path that holds transaction files.
inline constexpr std::string_view kTransactionsDir = "_transactions";

/// "{read_version}-{uuid}.txn". No I/O.
std::string transaction_file_name(const Transaction& transaction);

/// The read version a transaction file name starts with ("{read_version}-{uuid}.txn"), or none
/// for another name. No I/O.
std::optional<std::uint64_t> read_version_of_transaction_file(std::string_view name);

/// Stores the transaction with one whole-object put of the store's inner client (an object at
/// the path is replaced) and returns the file name, without folder. Errors: IO "writing <path>:
/// <client's text>"; InvalidInput when the uuid text cannot be part of a file name.
[[nodiscard]] Result<std::string> write_transaction_file(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& base,
    const Transaction& transaction);

/// Deletes the transaction file `name` of a commit that made no version (best effort: a failure
/// is logged at debug level; a file left behind is swept by the cleanup of old versions).
void remove_transaction_file(const vrell_io::object_store::ObjectStore& store,
                             const vrell_io::client::Path& base, std::string_view name);

/// Reads the transaction file `name` (as a manifest's transaction_file holds it). Errors, in
/// this order: IO "Invalid transaction file name: <quoted>" unless the name is one plain file
/// name (not empty, not "." or "..", no "/" or "\"); IO with the client's text (a missing file
/// too); the decoder's IO "failed to decode Protobuf message: ..."; Transaction::from_proto's.
[[nodiscard]] Result<Transaction> read_transaction_file(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& base,
    std::string_view name);

}  // namespace vrell::io::commit
