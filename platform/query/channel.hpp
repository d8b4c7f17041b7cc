#pragma once
// The one helper behind nodes that work in the background: a producer feeding a bounded channel,
// run as a job of the task context's executor, and the record-batch stream that reads the
// channel.
//
// The producer is a step function: each produce() makes the next message (a batch, an error, or
// the end). The job starts at once (before the consumer pulls) and makes messages until the
// channel holds `capacity` of them; it then gives its thread back and is resubmitted when the
// consumer takes a message. When the consumer finds the channel empty while the producer is not
// running (queued, or parked), it runs one step itself, so no thread ever waits for a job queued
// behind it: plans run on an executor of any size, one thread included.
//
// After the producer's first error message it is not asked again. A produce() that throws ends
// the producer; the stream then reports, once and before the messages still in the channel, the
// Execution error "ExecNode(<name>): thread panicked: <what>". Dropping the stream cancels a
// step that is queued and waits for one that is running, whose message is discarded, and then
// destroys the producer: no producer work outlives the stream (work left on the pool could still
// be running at process exit). An error that can no longer be delivered is logged at error level
// under `log_target` with "channel was closed by receiver, but error occurred in background
// thread: <debug>", unless its text contains "channel closed".
// Requires: a running step never waits for the stream's consumer.
//
// Thread-safety: the stream is used by one consumer; the producer is called by one thread at a
// time, never concurrently with itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/query/executor.hpp"
#include "platform/query/stream.hpp"

namespace platform::query {

class ChannelProducer {
 public:
  virtual ~ChannelProducer() = default;
  /// The next message, or nothing when the producer has finished.
  virtual std::optional<Result<BatchPtr>> produce() = 0;
};

struct ChannelOptions {
  /// The node's name in the panic text: "ExecNode(<name>): thread panicked: ".
  std::string node_name;
  /// Messages the channel holds before the producer waits; at least 1.
  std::size_t capacity = 2;
  /// Target of the log event for errors that can no longer be delivered.
  std::string log_target;
};

/// Starts `producer` on `executor` and returns the stream of its messages, with `schema`.
BoxedStream spawn_channel_stream(ChannelOptions options, SchemaPtr schema,
                                 std::unique_ptr<ChannelProducer> producer,
                                 std::shared_ptr<Executor> executor);

}  // namespace platform::query
