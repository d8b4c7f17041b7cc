// The one provided operation of the dataset's index interface, over a fake dataset, and the type
// tests that the as_any slots allow.
#include "vrell_index/traits.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/testing/assert.hpp"
#include "vrell_core/error.hpp"

namespace vrell_index {
namespace {

using traits::IndexEntry;
using vrell_table::format::uuid::Uuid;

// Each call draws a new random UUID, so two entries built with the same name still differ in that
// field. value() throws if no UUID could be made, which fails the test at once.
IndexEntry entry(std::string name, std::uint64_t version) {
  IndexEntry e;
  e.uuid = Uuid::new_v4().value();
  e.fields = {0};
  e.name = std::move(name);
  e.dataset_version = version;
  return e;
}

/// A dataset whose index list is fixed, or whose listing fails.
class FakeDataset final : public traits::DatasetIndexExt {
 public:
  // Null stands for a listing that fails, and a new FakeDataset starts that way. A pointer to an
  // empty vector would be a listing that succeeds and finds nothing.
  std::shared_ptr<const std::vector<IndexEntry>> entries;
  // Mutable because load_indices is const. It also counts the calls that fail, since the increment
  // comes before the null check.
  mutable int listings = 0;

  vrell_core::Result<void> create_index(std::span<const std::string>, IndexType,
                                        std::optional<std::string>, const IndexParams&,
                                        bool) override {
    return std::unexpected(vrell_core::Error::not_supported("create_index"));
  }
  vrell_core::Result<std::shared_ptr<const std::vector<IndexEntry>>> load_indices() const override {
    ++listings;
    if (!entries) return std::unexpected(vrell_core::Error::io("manifest unreadable"));
    return entries;
  }
  vrell_core::Result<std::optional<IndexEntry>> load_scalar_index_for_column(
      std::string_view) const override {
    return std::nullopt;
  }
  vrell_core::Result<void> optimize_indices(const optimize::OptimizeOptions&) override {
    return {};
  }
};

// Two entries share the name vec_idx, as two deltas of one index do, with an unrelated entry
// between them. The result must hold versions 3 and 5 in that order, and vec_idx2 must stay out,
// which a prefix match would let in.
TEST(DatasetIndexExt, LoadIndicesByNameKeepsTheNamedEntriesInManifestOrder) {
  FakeDataset dataset;
  const auto first_delta = entry("vec_idx", 3);
  const auto other = entry("id_idx", 4);
  const auto second_delta = entry("vec_idx", 5);
  dataset.entries = std::make_shared<const std::vector<IndexEntry>>(
      std::vector<IndexEntry>{first_delta, other, second_delta, entry("vec_idx2", 6)});
  ASSERT_OK_AND_ASSIGN(const auto named, dataset.load_indices_by_name("vec_idx"));
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0], first_delta);
  EXPECT_EQ(named[1], second_delta);
  // Matching is case sensitive, and a name without entries gives an empty list, not an error.
  ASSERT_OK_AND_ASSIGN(const auto none, dataset.load_indices_by_name("VEC_IDX"));
  EXPECT_TRUE(none.empty());
  // Each of the two lookups above lists the indices once.
  EXPECT_EQ(dataset.listings, 2);
}

// entries is left null, so the listing fails and the lookup must hand back the same kind and
// message, unwrapped.
TEST(DatasetIndexExt, LoadIndicesByNamePassesTheListingErrorOn) {
  FakeDataset dataset;
  const auto named = dataset.load_indices_by_name("vec_idx");
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().kind(), vrell_core::error::ErrorKind::IO);
  EXPECT_EQ(named.error().message(), "manifest unreadable");
}

TEST(DatasetIndexExt, OptimizeOptionsDebugForm) {
  EXPECT_EQ(optimize::OptimizeOptions{}.debug(), "OptimizeOptions { num_indices_to_merge: 1 }");
}

struct ScalarParams final : IndexParams {
  // Every concrete class repeats this body because *this has the concrete type only inside that
  // class. An inherited version would record the base type and the downcasts below would fail.
  AnyRef as_any() const override { return AnyRef(*this); }
};
struct VectorParams final : IndexParams {
  int partitions = 7;
  AnyRef as_any() const override { return AnyRef(*this); }
};

/// A loaded index of fixed statistics.
class FixedIndex final : public Index {
 public:
  std::string debug() const override { return "FixedIndex"; }
  AnyRef as_any() const override { return AnyRef(*this); }
  vrell_core::Result<nlohmann::ordered_json> statistics() const override {
    return nlohmann::ordered_json{{"index_type", "Fixed"}};
  }
  IndexType index_type() const override { return IndexType::Vector; }
  vrell_core::Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags() const override {
    return vrell_core::utils::roaring::Bitmap::bitmapOf(2, 1, 3);
  }
};

TEST(IndexInterfaces, AsAnyFindsTheConcreteTypeAndAsIndexSharesTheObject) {
  const VectorParams vector;
  const IndexParams& params = vector;
  EXPECT_EQ(params.as_any().downcast<ScalarParams>(), nullptr);
  ASSERT_NE(params.as_any().downcast<VectorParams>(), nullptr);
  EXPECT_EQ(params.as_any().downcast<VectorParams>()->partitions, 7);

  const auto index = std::make_shared<FixedIndex>();
  // A count of 2 shows that as_index joins the existing ownership. A second control block over the
  // same pointer would leave the count at 1 and delete the object twice.
  const std::shared_ptr<const Index> shared = index->as_index();
  EXPECT_EQ(shared.get(), index.get());
  EXPECT_EQ(index.use_count(), 2);
  // Pins the numeric values of the enumerators, so reordering or renumbering them fails here.
  EXPECT_EQ(static_cast<std::int32_t>(shared->index_type()), 100);
  EXPECT_EQ(static_cast<std::int32_t>(IndexType::Scalar), 0);
  ASSERT_OK_AND_ASSIGN(const auto stats, shared->statistics());
  EXPECT_EQ(stats.dump(), R"({"index_type":"Fixed"})");
}

}  // namespace
}  // namespace vrell_index
