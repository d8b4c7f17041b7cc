#pragma once
// Forward declarations of the index package's main types.

namespace vrell_index {
class Index;
class IndexParams;
class AnyRef;
struct IndexMetadata;
}  // namespace vrell_index

namespace vrell_index::traits {
class DatasetIndexExt;
}  // namespace vrell_index::traits

namespace vrell_index::scalar {
class ScalarIndex;
class ScalarQuery;
class IndexStore;
class IndexWriter;
class IndexReader;
}  // namespace vrell_index::scalar

namespace vrell_index::scalar::vrell_format {
class VrellIndexStore;
}  // namespace vrell_index::scalar::vrell_format

namespace vrell_index::pb {
struct Tensor;
struct Index;
struct VectorIndex;
struct VectorIndexStage;
struct Ivf;
struct Pq;
}  // namespace vrell_index::pb

namespace vrell_index::vector {
struct Query;
}  // namespace vrell_index::vector
