// Debug forms of the index messages: struct notation, enumerations as their numbers, lists of
// numbers on one line.
#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <iterator>

#include "vrell_index/pb/debug_internal.hpp"
#include "vrell_index/pb/index.hpp"

namespace vrell_index::pb {

namespace dt = vrell_core::utils::debug_text;
using dt::Node;

namespace {

// The shortest text that reads back as the same float, whole numbers with ".0".
std::string float_text(float value) {
  // These cases leave early because the ".0" rule below would turn "inf" into "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // 1 becomes "1.0", while "0.25" and "1e+20" already read as floats and stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Long lists (tensor bytes, offsets) are rendered straight into one leaf.
template <typename Range>
Node numbers(const Range& values) {
  // fmt prints std::uint8_t as a number, not a character, so tensor bytes can use this too. An
  // empty list gives "[]".
  return dt::leaf(fmt::format("[{}]", fmt::join(values, ", ")));
}

// Kept apart from `numbers` because each element has to pass through float_text: 1 and 0.5 give
// "[1.0, 0.5]".
Node floats(const std::vector<float>& values) {
  fmt::memory_buffer out;
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) fmt::format_to(std::back_inserter(out), ", ");
    fmt::format_to(std::back_inserter(out), "{}", float_text(values[i]));
  }
  out.push_back(']');
  return dt::leaf(fmt::to_string(out));
}

// The constraint keeps floats out; std::to_string would print them with six decimals instead of
// the shortest form.
template <std::integral T>
Node number(T value) {
  return dt::leaf(std::to_string(value));
}

Node optional_tensor(const std::optional<Tensor>& tensor) {
  // An absent tensor and one that is set but empty print differently. The call is qualified
  // because argument-dependent lookup on Tensor searches vrell_index::pb, not the nested
  // debug_internal.
  return tensor ? dt::some(debug_internal::node(*tensor)) : dt::none();
}

Node node(const Flat&) { return dt::record("Flat", {}); }

Node node(const Ivf& m) {
  return dt::record("Ivf", {{"centroids", floats(m.centroids)},
                            {"offsets", numbers(m.offsets)},
                            {"lengths", numbers(m.lengths)},
                            {"centroids_tensor", optional_tensor(m.centroids_tensor)}});
}

Node node(const Pq& m) {
  return dt::record("Pq", {{"num_bits", number(m.num_bits)},
                           {"num_sub_vectors", number(m.num_sub_vectors)},
                           {"dimension", number(m.dimension)},
                           {"codebook", floats(m.codebook)},
                           {"codebook_tensor", optional_tensor(m.codebook_tensor)}});
}

Node node(const Transform& m) {
  return dt::record(
      "Transform",
      {{"position", number(m.position)}, {"shape", numbers(m.shape)}, {"type", number(m.type)}});
}

Node node(const DiskAnn& m) {
  // alpha goes through float_text, so a value of 1 prints as "1.0" and stays distinguishable from
  // the integer fields beside it.
  return dt::record("DiskAnn", {{"spec", number(m.spec)},
                                {"filename", dt::str(m.filename)},
                                {"r", number(m.r)},
                                {"alpha", dt::leaf(float_text(m.alpha))},
                                {"l", number(m.l)},
                                {"entries", numbers(m.entries)}});
}

/// The oneof members' printed names, in field order.
constexpr const char* kStageNames[] = {"Flat", "Ivf", "Pq", "Transform", "Diskann"};

Node node(const VectorIndexStage& m) {
  Node stage = dt::none();
  if (m.stage) {
    std::vector<Node> member;
    // The visit selects the overload for the held type, so a member added to the variant needs its
    // own `node` as well as a name in kStageNames.
    std::visit([&](const auto& value) { member.push_back(node(value)); }, *m.stage);
    // The name is looked up by the variant's index, so the table must keep the variant's order. It
    // names the member, not the record inside: index 4 prints as Diskann(DiskAnn { ... }).
    stage = dt::some(dt::tuple(kStageNames[m.stage->index()], std::move(member)));
  }
  return dt::record("VectorIndexStage", {{"stage", std::move(stage)}});
}

// Used both for the `stages` field and for the free debug(stages), so the two give the same text
// for the same list.
Node stage_list(std::span<const VectorIndexStage> stages) {
  std::vector<Node> items;
  items.reserve(stages.size());
  for (const auto& s : stages) items.push_back(node(s));
  return dt::list(std::move(items));
}

Node node(const VectorIndex& m) {
  return dt::record("VectorIndex", {{"spec_version", number(m.spec_version)},
                                    {"dimension", number(m.dimension)},
                                    {"stages", stage_list(m.stages)},
                                    {"metric_type", number(m.metric_type)}});
}

Node node(const Index& m) {
  std::vector<Node> columns;
  for (const auto& c : m.columns) columns.push_back(dt::str(c));
  Node implementation = dt::none();
  // A null pointer means the descriptor carries no vector index, and the field then prints as
  // none. Otherwise the name appears twice, once for the oneof member and once for the record:
  // VectorIndex(VectorIndex { ... }).
  if (const VectorIndex* vector = m.vector_index()) {
    std::vector<Node> member;
    member.push_back(node(*vector));
    implementation = dt::some(dt::tuple("VectorIndex", std::move(member)));
  }
  return dt::record("Index", {{"name", dt::str(m.name)},
                              {"columns", dt::list(std::move(columns))},
                              {"dataset_version", number(m.dataset_version)},
                              {"index_type", number(m.index_type)},
                              {"implementation", std::move(implementation)}});
}

}  // namespace

// Defined outside the unnamed namespace because Tensor::debug, in another translation unit, calls
// it. Every byte of `data` is formatted, so the text grows with the tensor: a single Float32 of
// 1.0 adds "0, 0, 128, 63".
Node debug_internal::node(const Tensor& m) {
  return dt::record(
      "Tensor",
      {{"data_type", number(m.data_type)}, {"shape", numbers(m.shape)}, {"data", numbers(m.data)}});
}

// The whole node tree is built before any of it is rendered, and render asks for the compact form,
// so the text suits error messages.
std::string Flat::debug() const { return debug_internal::render(node(*this)); }
std::string Ivf::debug() const { return debug_internal::render(node(*this)); }
std::string Pq::debug() const { return debug_internal::render(node(*this)); }
std::string Transform::debug() const { return debug_internal::render(node(*this)); }
std::string DiskAnn::debug() const { return debug_internal::render(node(*this)); }
std::string VectorIndexStage::debug() const { return debug_internal::render(node(*this)); }
std::string VectorIndex::debug() const { return debug_internal::render(node(*this)); }
std::string Index::debug() const { return debug_internal::render(node(*this)); }

// Takes a span, so a caller can print part of a stage list without building a VectorIndex around
// it.
std::string debug(std::span<const VectorIndexStage> stages) {
  return debug_internal::render(stage_list(stages));
}

}  // namespace vrell_index::pb
