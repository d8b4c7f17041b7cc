#pragma once
// What a change wrote for the fragments it changed, deleted again when its commit made no
// version: the data files and the deletion file that its copy of a fragment names and the version
// it was prepared on does not. The data files of new fragments go with remove_data_files
// (write_fragments.hpp).
//
// Thread-safety: one call on the calling thread; calls share nothing but the store.

#include <vector>

#include "vrell/dataset.hpp"
#include "vrell_table/format/fragment.hpp"

namespace vrell::dataset::write {

/// Deletes each file that a fragment of `changed` names and the fragment of the same id in
/// `dataset`'s manifest does not: new data files (below data/) and a new deletion file. A file
/// the dataset's version names is never touched, nor any file of a fragment it lacks. Best
/// effort: a failure is logged as a warning and the file left for the cleanup of old versions.
void remove_new_files(const Dataset& dataset,
                      const std::vector<vrell_table::format::fragment::Fragment>& changed);

}  // namespace vrell::dataset::write
