// Dataset::delete_rows: every fragment deletes its matching rows (at most one task per CPU,
// results as they finish) and one Delete transaction commits the changed and emptied fragments.
// Nothing is committed when any fragment fails. Whatever ends the delete without a version that
// may hold it (a fragment's failure, the commit's), the deletion files it wrote are deleted again.

#include <mutex>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/written_files.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset {

namespace rt = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;

Result<void> Dataset::delete_rows(std::string_view predicate) {
  const auto fragments = get_fragments();
  transaction::operation::Delete op;
  op.predicate = std::string(predicate);
  // Each fragment as its task left it, recorded by the task: results that finish after another
  // task failed never reach the sink, but their deletion files exist all the same.
  std::mutex mutex;
  std::vector<Fragment> written;
  std::optional<vrell_core::Error> failure;
  fan_out::as_completed(
      rt::cpu_pool(), fragments.size(), rt::processor_count(),
      [&](std::size_t i) {
        auto result = fragments[i].delete_rows(predicate);
        if (result && *result) {
          const std::lock_guard lock(mutex);
          written.push_back((*result)->metadata());
        }
        return result;
      },
      [&](std::size_t i, Result<std::optional<fragment::FileFragment>> result) {
        if (!result) {
          failure = std::move(result).error();
          return false;
        }
        const Fragment& before = fragments[i].metadata();
        if (!*result) {
          op.deleted_fragment_ids.push_back(before.id);
        } else if (!((*result)->metadata() == before)) {
          op.updated_fragments.push_back((*result)->metadata());
        }
        return true;
      });
  if (failure) {
    write::remove_new_files(*this, written);
    return std::unexpected(std::move(*failure));
  }
  const auto t = transaction::Transaction::create(manifest->version, std::move(op), std::nullopt);
  auto committed = io::commit::try_commit_transaction(*this, *object_store, *commit_handler, t,
                                                      ManifestWriteOptions{});
  if (!committed) {
    if (!committed.error().maybe_committed) write::remove_new_files(*this, written);
    return std::unexpected(std::move(committed.error().error));
  }
  manifest = std::make_shared<const Manifest>(std::move(*committed));
  return {};
}

}  // namespace vrell::dataset
