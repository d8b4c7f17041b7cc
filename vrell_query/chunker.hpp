#pragma once
// Cutting a record-batch stream into groups of exactly `chunk_rows` rows (the last group holds
// what is left, 1 to chunk_rows - 1 rows).
//
// chunk_stream: each group is a list of input batches or zero-copy slices of them, in input
// order; zero-row batches never appear in a group. The input is pulled only while fewer than
// chunk_rows rows are buffered. An input error is delivered in its place as an engine IO error
// with the query engine's text; the buffered rows stay and the next pull resumes. A chunk_rows
// of 0 ends at once without pulling the input.
//
// chunk_concat_stream: the same groups, each concatenated into one batch of the input's schema;
// errors (the input's and concatenation failures) are delivered as the query engine's Execution
// errors carrying the engine error's text.
//
// Thread-safety: the streams are used by one consumer at a time.

#include <cstddef>
#include <vector>

#include "platform/query/stream.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/stream.hpp"

namespace vrell_query::chunker {

using Group = std::vector<platform::query::BatchPtr>;

vrell_core::utils::stream::BoxedStream<vrell_core::Result<Group>> chunk_stream(
    platform::query::BoxedStream stream, std::size_t chunk_rows);

platform::query::BoxedStream chunk_concat_stream(platform::query::BoxedStream stream,
                                                 std::size_t chunk_rows);

}  // namespace vrell_query::chunker
