/*
 * Stores, names, reads back and deletes the file that holds one transaction. The write returns the
 * bare file name, which the manifest then records; a later writer passes that name to the read,
 * and the name's leading number gives the read version without opening the file. Paths are built
 * here from the dataset's base and the transactions folder, so callers handle names alone.
 */
#include "vrell/io/commit/transaction_file.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include "platform/log/log.hpp"

#include "vrell_core/utils/debug_text.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::io::commit {

using vrell_core::Error;
using vrell_io::client::Path;

namespace {

constexpr const char* kTarget = "vrell::io::commit";

// A manifest may come from anywhere: its transaction_file must stay one file name inside
// "_transactions", never a way to read elsewhere.
bool is_plain_file_name(std::string_view name) {
  // The dots are refused as whole names, so a..b passes; a backslash counts as a separator too.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

std::string transaction_file_name(const Transaction& transaction) {
  return fmt::format("{}-{}.txn", transaction.read_version, transaction.uuid);
}

std::optional<std::uint64_t> read_version_of_transaction_file(std::string_view name) {
  // The first dash ends the number, since the uuid may hold dashes itself: 12-3f-9a.txn gives 12.
  const auto dash = name.find('-');
  // A name such as -3f.txn has no number, and 12-3f.txn.unlocked, the mark of a claim, fails on
  // its ending.
  if (dash == std::string_view::npos || dash == 0 || !name.ends_with(".txn")) return std::nullopt;
  return vrell_table::io::commit::parse_version_number(name.substr(0, dash));
}

// Returns nothing because VersionClaim calls it from its destructor, which has no way to report a
// failure.
void remove_transaction_file(const vrell_io::object_store::ObjectStore& store, const Path& base,
                             std::string_view name) {
  auto path = base.known_child(kTransactionsDir).child(name);
  if (!path) return;
  if (auto removed = store.inner->delete_object(*path); !removed) {
    ZORV_DEBUG(kTarget, "could not remove the transaction file {}: {}", path->to_string(),
               removed.error().to_string());
  }
}

Result<std::string> write_transaction_file(const vrell_io::object_store::ObjectStore& store,
                                           const Path& base, const Transaction& transaction) {
  std::string name = transaction_file_name(transaction);
  VRELL_ASSIGN_OR_RETURN(const Path path, base.known_child(kTransactionsDir).child(name));
  // The buffer takes the encoded vector over without a copy.
  auto bytes = arrow::Buffer::FromVector(vrell_core::proto::encode(transaction.to_proto()));
  // The name is returned after the put has succeeded, so a caller holding one knows the file was
  // stored.
  if (auto put = store.inner->put(path, std::move(bytes)); !put) {
    // Named, so that a full disk says which step of the commit ran out of space.
    return std::unexpected(
        Error::io(fmt::format("writing {}: {}", store.display_path(path), put.error().to_string())));
  }
  return name;
}

Result<Transaction> read_transaction_file(const vrell_io::object_store::ObjectStore& store,
                                          const Path& base, std::string_view name) {
  // The name is checked before a path is built from it.
  if (!is_plain_file_name(name)) {
    return std::unexpected(Error::io(fmt::format("Invalid transaction file name: {}",
                                                 vrell_core::utils::debug_text::quote(name))));
  }
  VRELL_ASSIGN_OR_RETURN(const Path path, base.known_child(kTransactionsDir).child(name));
  auto got = store.inner->get(path);
  if (!got) return std::unexpected(Error::io_from(got.error()));
  // buffer refers to bytes reached through got, which has to live until decoding is done.
  const auto& buffer = *got->bytes;
  VRELL_ASSIGN_OR_RETURN(auto message,
                         vrell_io::utils::decode_message<vrell_table::format::pb::Transaction>(
                             {buffer.data(), static_cast<std::size_t>(buffer.size())}));
  return Transaction::from_proto(message);
}

}  // namespace vrell::io::commit
