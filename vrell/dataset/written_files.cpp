// Deleting the files a change wrote for existing fragments when nothing will name them.

#include "vrell/dataset/written_files.hpp"

#include <algorithm>
#include <string_view>

#include "platform/log/log.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::dataset::write {

namespace {

constexpr std::string_view kTarget = "vrell::dataset::write";

// Returns a pointer into the given vector, valid only while that vector lives unchanged, or null
// when no fragment has the id.
const Fragment* fragment_with_id(const std::vector<Fragment>& fragments, std::uint64_t id) {
  const auto found = std::find_if(fragments.begin(), fragments.end(),
                                  [&](const Fragment& f) { return f.id == id; });
  return found == fragments.end() ? nullptr : &*found;
}

/// `changed` with only the data files `before` lacks.
Fragment with_new_data_files(const Fragment& before, const Fragment& changed) {
  // Only the id and the files are filled in, since the result serves just as a list of files to
  // delete. Files are matched by path: with a before and a, b after, only b is kept.
  Fragment out(changed.id);
  for (const auto& file : changed.files) {
    const bool known = std::any_of(before.files.begin(), before.files.end(),
                                   [&](const auto& old) { return old.path == file.path; });
    if (!known) out.files.push_back(file);
  }
  return out;
}

// Returns nothing, so a failed delete cannot stop the caller from going on to the next fragment.
void remove_new_deletion_file(const Dataset& dataset, const Fragment& before,
                              const Fragment& changed) {
  if (!changed.deletion_file) return;
  namespace deletion = vrell_table::io::deletion;
  const Path path = deletion::deletion_file_path(dataset.base, changed.id, *changed.deletion_file);
  // Whole paths are compared because the path is what gets deleted. When the change kept the
  // fragment's deletion file, both sides give the same path, and deleting it would bring rows of
  // the current version back or make them unreadable.
  if (before.deletion_file &&
      deletion::deletion_file_path(dataset.base, before.id, *before.deletion_file).to_string() ==
          path.to_string()) {
    return;
  }
  // An object that is already gone counts as removed, so only other failures are logged.
  auto removed = dataset.object_store->inner->delete_object(path);
  if (!removed && !removed.error().is_not_found()) {
    ZORV_WARN(kTarget, "could not remove {}, written by a change that committed nothing: {}",
              path.to_string(), removed.error().to_string());
  }
}

}  // namespace

void remove_new_files(const Dataset& dataset, const std::vector<Fragment>& changed) {
  // The manifest of the version the change was prepared on decides what is old, so dataset must be
  // that handle and not a later one.
  const std::vector<Fragment>& fragments = *dataset.manifest->fragments;
  for (const Fragment& f : changed) {
    // A fragment the version lacks is not this change's to judge: nothing of it is touched.
    const Fragment* before = fragment_with_id(fragments, f.id);
    if (before == nullptr) continue;
    remove_data_files(*dataset.object_store, dataset.base, {with_new_data_files(*before, f)});
    remove_new_deletion_file(dataset, *before, f);
  }
}

}  // namespace vrell::dataset::write
