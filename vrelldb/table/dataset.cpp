/*
 * Hands out guarded access to one table's dataset and decides beforehand whether the held handle
 * must be reloaded. The guard getters run the freshness check, then a reload if it is stale, and
 * only then take the lock that travels inside the guard. The check, the reload and the final
 * locking each take the lock in `State` for themselves, so another thread can act between them. A
 * thread must drop its guard before calling anything that needs the exclusive lock, or it waits
 * for itself.
 */
#include "vrelldb/table/dataset.hpp"

#include "vrell/dataset/builder.hpp"
#include "vrell_core/utils/debug_text.hpp"

namespace vrelldb::table::dataset {

namespace {

// Works for both alternatives because each names its member `dataset`. The reference points into
// the variant, so it holds only under the lock and until `ref` is assigned the other alternative.
Dataset& held(DatasetRef& ref) {
  return std::visit([](auto& v) -> Dataset& { return v.dataset; }, ref);
}

Error pinned_error() { return Error::invalid_input(std::string(kPinnedMessage)); }

/// The newest version of the held dataset's location, sharing its store, handler and session.
Result<Dataset> newest_of(const Dataset& held) {
  auto fresh = vrell::dataset::builder::checkout_latest(held.object_store, held.base,
                                                        held.session, held.commit_handler);
  if (!fresh) return std::unexpected(Error(std::move(fresh).error()));
  return std::move(*fresh);
}

}  // namespace

DatasetConsistencyWrapper DatasetConsistencyWrapper::new_latest(Dataset dataset, Interval interval,
                                                                Clock clock) {
  auto state = std::make_shared<State>();
  // With no check time recorded, a handle that has an interval reloads on its first access.
  state->ref = Latest{std::move(dataset), interval, std::nullopt};
  // Calling an empty std::function throws, so a missing clock is replaced here, once.
  state->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
  return DatasetConsistencyWrapper(std::move(state));
}

Result<DatasetConsistencyWrapper::ReadGuard> DatasetConsistencyWrapper::get() const {
  ZORV_TRY(ensure_up_to_date());
  std::shared_lock lock(state_->lock);
  // The guard points into the shared state without owning it, so some copy of the wrapper must
  // outlive the guard.
  return ReadGuard(std::move(lock), &held(state_->ref));
}

Result<DatasetConsistencyWrapper::WriteGuard> DatasetConsistencyWrapper::get_mut() const {
  // Checked first, so a pinned table is refused before any reload is tried.
  ZORV_TRY(ensure_mutable());
  return get_mut_pinned();
}

Result<DatasetConsistencyWrapper::WriteGuard> DatasetConsistencyWrapper::get_mut_pinned() const {
  ZORV_TRY(ensure_up_to_date());
  std::unique_lock lock(state_->lock);
  return WriteGuard(std::move(lock), &held(state_->ref));
}

Result<void> DatasetConsistencyWrapper::ensure_mutable() const {
  std::shared_lock lock(state_->lock);
  if (std::holds_alternative<TimeTravel>(state_->ref)) return std::unexpected(pinned_error());
  return {};
}

Result<void> DatasetConsistencyWrapper::ensure_up_to_date() const {
  ZORV_ASSIGN_OR_RETURN(const bool fresh, is_up_to_date());
  if (!fresh) return reload();
  return {};
}

Result<bool> DatasetConsistencyWrapper::is_up_to_date() const {
  std::shared_lock lock(state_->lock);
  if (const auto* pinned = std::get_if<TimeTravel>(&state_->ref)) {
    // A commit made through get_mut_pinned can move the manifest past the pin: pinned at 3 with a
    // manifest at 9 answers false.
    return pinned->dataset.manifest->version == pinned->version;
  }
  const auto& latest = std::get<Latest>(state_->ref);
  if (!latest.read_consistency_interval) return true;
  if (!latest.last_consistency_check) return false;
  // With a 5 s interval and a check at 100 s, 104.9 s is fresh and 105 s is stale. A zero interval
  // is stale on every access.
  return state_->clock() - *latest.last_consistency_check < *latest.read_consistency_interval;
}

Result<void> DatasetConsistencyWrapper::reload() const {
  std::unique_lock lock(state_->lock);
  if (auto* pinned = std::get_if<TimeTravel>(&state_->ref)) {
    ZORV_TRY(pinned->dataset.checkout_version(pinned->version));
    return {};
  }
  auto& latest = std::get<Latest>(state_->ref);
  ZORV_ASSIGN_OR_RETURN(Dataset fresh, newest_of(latest.dataset));
  if (fresh.manifest->version >= latest.dataset.manifest->version) {
    latest.dataset = std::move(fresh);
  }
  // Noted even when the held dataset was kept. A failed lookup returns earlier and leaves the old
  // time, so the next access tries again.
  latest.last_consistency_check = state_->clock();
  return {};
}

Result<void> DatasetConsistencyWrapper::as_time_travel(std::uint64_t version) const {
  std::unique_lock lock(state_->lock);
  if (const auto* pinned = std::get_if<TimeTravel>(&state_->ref);
      pinned && pinned->version == version) {
    return {};
  }
  ZORV_ASSIGN_OR_RETURN(Dataset target, held(state_->ref).checkout_version(version));
  // This drops the interval and check time of `Latest`, which is why as_latest has to be given an
  // interval.
  state_->ref = TimeTravel{std::move(target), version};
  return {};
}

Result<void> DatasetConsistencyWrapper::as_latest(Interval interval) const {
  std::unique_lock lock(state_->lock);
  auto* pinned = std::get_if<TimeTravel>(&state_->ref);
  if (pinned == nullptr) return {};
  ZORV_TRY(newest_of(pinned->dataset));
  Dataset kept = std::move(pinned->dataset);
  state_->ref = Latest{std::move(kept), interval, state_->clock()};
  return {};
}

Result<void> DatasetConsistencyWrapper::set_latest(Dataset dataset) const {
  std::unique_lock lock(state_->lock);
  auto* latest = std::get_if<Latest>(&state_->ref);
  // A pinned handle keeps its version; the write that produced `dataset` committed regardless,
  // so reporting a failure would make its caller write it twice.
  if (latest == nullptr) return {};
  // If writes commit 8 and 9 and 9 is stored first, 8 is dropped here. The check time stays
  // untouched, so a write does not postpone the next reload.
  if (dataset.manifest->version >= latest->dataset.manifest->version) {
    latest->dataset = std::move(dataset);
  }
  return {};
}

Dataset DatasetConsistencyWrapper::peek() const {
  std::shared_lock lock(state_->lock);
  return held(state_->ref);
}

std::optional<std::uint64_t> DatasetConsistencyWrapper::pinned_version() const {
  std::shared_lock lock(state_->lock);
  if (const auto* pinned = std::get_if<TimeTravel>(&state_->ref)) return pinned->version;
  return std::nullopt;
}

std::string DatasetConsistencyWrapper::debug() const {
  namespace dt = vrell_core::utils::debug_text;
  std::shared_lock lock(state_->lock);
  dt::Node node = std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Resolved at compile time, since TimeTravel has no interval or check time to name.
        if constexpr (std::is_same_v<T, Latest>) {
          const auto interval =
              v.read_consistency_interval
                  ? dt::some(dt::leaf(std::to_string(v.read_consistency_interval->count()) + "ns"))
                  : dt::none();
          const auto check = v.last_consistency_check
                                 ? dt::some(dt::leaf(std::to_string(
                                       v.last_consistency_check->time_since_epoch().count())))
                                 : dt::none();
          return dt::record("Latest", {{"dataset", dt::leaf(v.dataset.debug())},
                                       {"read_consistency_interval", interval},
                                       {"last_consistency_check", check}});
        } else {
          return dt::record("TimeTravel", {{"dataset", dt::leaf(v.dataset.debug())},
                                           {"version", dt::leaf(std::to_string(v.version))}});
        }
      },
      state_->ref);
  return "DatasetConsistencyWrapper(" + dt::render(node, false) + ")";
}

}  // namespace vrelldb::table::dataset
