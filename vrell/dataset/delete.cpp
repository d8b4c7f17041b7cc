// Dataset::delete_rows: every fragment deletes its matching rows (at most one task per CPU,
// results as they finish) and one Delete transaction commits the changed and emptied fragments.
// Nothing is committed when any fragment fails; deletion files already written for other
// fragments stay unreferenced.

#include <mutex>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/transaction.hpp"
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
  std::optional<vrell_core::Error> failure;
  fan_out::as_completed(
      rt::cpu_pool(), fragments.size(), rt::processor_count(),
      [&](std::size_t i) { return fragments[i].delete_rows(predicate); },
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
  if (failure) return std::unexpected(std::move(*failure));
  const auto t = transaction::Transaction::create(manifest->version, std::move(op), std::nullopt);
  VRELL_ASSIGN_OR_RETURN(Manifest committed,
                         io::commit::commit_transaction(*this, *object_store, *commit_handler, t,
                                                        ManifestWriteOptions{}));
  manifest = std::make_shared<const Manifest>(std::move(committed));
  return {};
}

}  // namespace vrell::dataset
