// Dataset::write: mode resolution, the checks on the existing dataset, the fragments and the
// commit of one new version.

#include "vrell/dataset/write_dataset.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/io/commit/new_dataset.hpp"
#include "vrell_query/utils.hpp"

namespace vrell::dataset {

using vrell_core::Error;
using write::WriteMode;
using write::WriteParams;
namespace tx = transaction;

namespace {

constexpr std::string_view kTarget = "vrell::dataset";

/// The mode that really applies (step 4).
Result<WriteMode> effective_mode(WriteMode asked, bool exists, std::string_view uri) {
  if (exists && asked == WriteMode::Create) {
    return std::unexpected(Error::dataset_already_exists(std::string(uri)));
  }
  if (!exists && asked != WriteMode::Create) {
    ZORV_WARN(kTarget, "No existing dataset at {}, it will be created", uri);
    return WriteMode::Create;
  }
  return asked;
}

/// The newest version's manifest the handler knows at `base`, or none when there is no version
/// (step 2).
Result<std::optional<Path>> newest_manifest(const vrell_table::io::commit::CommitHandler& handler,
                                            const ObjectStore& store, const Path& base) {
  auto latest = handler.resolve_latest_version(base, store.inner);
  if (latest) return std::optional<Path>(std::move(*latest));
  if (latest.error().kind() == vrell_core::error::ErrorKind::NotFound) return std::nullopt;
  return std::unexpected(std::move(latest).error());
}

/// The latest version, the one step 2 found (step 5). Listing the versions costs as much again
/// as the rest of a small append once versions pile up, so the newest is looked for again only
/// when it vanished before it was read. `held`, when given, is the caller's handle of the
/// dataset: when it is at that newest version (and opened the way this write opens the store),
/// its manifest is not read and decoded once more.
Result<Dataset> open_existing(ObjectStorePtr store, const Path& base, CommitHandlerPtr handler,
                              const Path& newest, const Dataset* held) {
  if (held != nullptr && held->base == base) {
    auto version = vrell_table::io::commit::parse_version_from_path(newest);
    if (version && *version == held->manifest->version) return *held;
  }
  SessionPtr session = session::new_session(256, session::kDefaultMetadataCacheSize);
  auto opened = Dataset::checkout_manifest(store, base, newest, session, handler);
  if (opened || opened.error().kind() != vrell_core::error::ErrorKind::DatasetNotFound) {
    return opened;
  }
  return builder::checkout_latest(std::move(store), base, std::move(session), std::move(handler));
}

/// Steps 6 and 7 on the dataset an Append or Overwrite writes to; answers the schema the data
/// files are written with.
Result<Schema> check_existing(const Dataset& existing, WriteMode mode, const Schema& data_schema) {
  if (mode == WriteMode::Append) {
    const vrell_core::datatypes::field::CompareOptions options{
        /*metadata=*/false, /*dictionary=*/true, /*field_ids=*/false};
    VRELL_TRY(data_schema.check_compatible(existing.manifest->schema, options));
  }
  const std::uint64_t flags = existing.manifest->writer_feature_flags;
  if (flags > write::kMaxWritableFlags) {
    return std::unexpected(Error::not_supported(fmt::format(
        "This dataset cannot be written by this version of Vrell. Please upgrade Vrell to write "
        "to this dataset.\n Flags: {}",
        flags)));
  }
  // The names and types agree, so the dataset's schema describes the rows; its ids are the ones
  // the other fragments use, gaps after dropped columns included.
  return mode == WriteMode::Append ? existing.manifest->schema : data_schema;
}

/// The new fragments an Append or Overwrite carries.
const std::vector<Fragment>& fragments_of(const tx::Transaction& transaction) {
  if (const auto* append = transaction.operation.as<tx::operation::Append>()) {
    return append->fragments;
  }
  return transaction.operation.as<tx::operation::Overwrite>()->fragments;
}

tx::Operation operation_for(WriteMode mode, std::vector<Fragment> fragments, Schema schema) {
  if (mode == WriteMode::Append) return tx::operation::Append{std::move(fragments)};
  return tx::operation::Overwrite{std::move(fragments), std::move(schema)};
}

}  // namespace

Result<std::tuple<ObjectStore, Path, CommitHandlerPtr>> Dataset::params_from_uri(
    std::string_view uri, CommitHandlerPtr commit_handler,
    const std::optional<ObjectStoreParams>& store_params) {
  if (commit_handler && uri.starts_with("s3+ddb")) {
    return std::unexpected(Error::invalid_input(
        "`s3+ddb://` scheme and custom commit handler are mutually exclusive"));
  }
  if (!commit_handler && store_params && store_params->object_store) {
    return std::unexpected(Error::invalid_input(
        "when creating a dataset with a custom object store the commit_handler must also be "
        "specified"));
  }
  builder::DatasetBuilder opener = builder::DatasetBuilder::from_uri(uri);
  if (store_params) opener.store_options = *store_params;
  opener.commit_handler = std::move(commit_handler);
  VRELL_ASSIGN_OR_RETURN(auto built, std::move(opener).build_object_store());
  ObjectStore store = std::move(built.first);
  if (store_params && store_params->block_size) store.block_size = *store_params->block_size;
  Path base = store.base_path;
  return std::tuple{std::move(store), std::move(base), std::move(built.second)};
}

Result<Dataset> Dataset::write(std::shared_ptr<arrow::RecordBatchReader> batches,
                               std::string_view uri, std::optional<write::WriteParams> params) {
  return write_impl(std::move(batches), uri, std::move(params));
}

Result<Dataset> Dataset::write_impl(std::shared_ptr<arrow::RecordBatchReader> batches,
                                    std::string_view uri,
                                    std::optional<write::WriteParams> params) {
  return write::write_from(nullptr, std::move(batches), uri, std::move(params));
}

Result<Dataset> write::write_from(const Dataset* held,
                                  std::shared_ptr<arrow::RecordBatchReader> batches,
                                  std::string_view uri, std::optional<WriteParams> params) {
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "write_impl", [&] {
    return std::vector<platform::log::Field>{{"uri", std::string(uri)}};
  });
  WriteParams p = params ? std::move(*params) : WriteParams{};
  VRELL_ASSIGN_OR_RETURN(auto location,
                         Dataset::params_from_uri(uri, p.commit_handler, p.store_params));
  auto& [opened_store, base, handler] = location;
  // A handle opened through another store or handler than this write's is not used.
  if (p.store_params || p.commit_handler) held = nullptr;
  auto store = std::make_shared<const ObjectStore>(std::move(opened_store));
  VRELL_ASSIGN_OR_RETURN(const auto newest, newest_manifest(*handler, *store, base));
  VRELL_ASSIGN_OR_RETURN(auto input, vrell_query::utils::reader_to_stream(std::move(batches)));
  VRELL_ASSIGN_OR_RETURN(p.mode, effective_mode(p.mode, newest.has_value(), uri));

  std::optional<Dataset> existing;
  Schema file_schema = input.schema;
  if (p.mode != WriteMode::Create) {
    VRELL_ASSIGN_OR_RETURN(existing, open_existing(store, base, handler, *newest, held));
    VRELL_ASSIGN_OR_RETURN(file_schema, check_existing(*existing, p.mode, input.schema));
  }

  VRELL_ASSIGN_OR_RETURN(
      std::vector<Fragment> fragments,
      write::write_fragments_internal(store, base, file_schema, std::move(input.stream), p));
  const std::uint64_t read_version = existing ? existing->manifest->version : 0;
  const tx::Transaction transaction = tx::Transaction::create(
      read_version, operation_for(p.mode, std::move(fragments), std::move(input.schema)),
      std::nullopt);

  auto committed = existing ? io::commit::try_commit_transaction(
                                  *existing, *store, *handler, transaction, {},
                                  io::commit::CommitParams{write::kCommitAttempts})
                            : io::commit::try_commit_new_dataset(*store, *handler, base,
                                                                 transaction, {});
  if (!committed) {
    // Whatever step failed (the transaction file, the manifest, a lost race), no version names
    // these files unless the outcome is unknown; then they stay, as the version may name them.
    if (!committed.error().maybe_committed) {
      write::remove_data_files(*store, base, fragments_of(transaction));
    }
    return std::unexpected(std::move(committed.error().error));
  }
  return Dataset{std::move(store), std::move(handler), std::move(base),
                 std::make_shared<const Manifest>(std::move(*committed)),
                 session::new_session(256, session::kDefaultMetadataCacheSize)};
}

}  // namespace vrell::dataset
