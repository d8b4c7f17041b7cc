#pragma once
// Where the files of a dataset's index live. Dataset::open_scalar_index and
// Dataset::open_generic_index are declared with the dataset (vrell/dataset.hpp) and defined in
// open.cpp; vector indexes open through vrell/index/vector/open.hpp.
//
// Thread-safety: the openers share only the session's index cache, which synchronises itself;
// two concurrent first opens of one index both load, and the later insert wins.

#include <memory>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/scalar/vrell_format.hpp"

namespace vrell::index {

inline constexpr std::string_view kIndicesDir = "_indices";
inline constexpr std::string_view kVectorIndexFile = "index.idx";

/// base/_indices/<uuid>. Errors: IO for a uuid text that is not one path segment.
[[nodiscard]] vrell_core::Result<vrell_io::client::Path> index_dir(const dataset::Dataset& dataset,
                                                                   std::string_view uuid);

/// The index store over a copy of the dataset's object store and the index directory of `uuid`.
[[nodiscard]] vrell_core::Result<
    std::shared_ptr<vrell_index::scalar::vrell_format::VrellIndexStore>>
index_store(const dataset::Dataset& dataset, std::string_view uuid);

}  // namespace vrell::index
