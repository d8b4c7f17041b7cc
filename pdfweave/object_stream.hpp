#pragma once
// Object streams: objects stored compressed inside one stream, indexed by a header of
// (object number, offset) pairs.
//
// Thread-safety: plain values.

#include <map>
#include <optional>

#include "pdfweave/object.hpp"
#include "pdfweave/parser.hpp"

namespace pdfweave::object_stream {

class ObjectStream {
 public:
  /// The members by id (generation always 0).
  std::map<ObjectId, Object> objects;

  /// Reads the members of `stream`, decompressing it in place first (the raw bytes are used when
  /// that fails). `budget`, when given, bounds the decoded size and the values parsed, and the
  /// bytes its members read (limits::member_read_budget_for); a budget that runs out fails the
  /// budget's document (`LoadBudget::exceeded`) and ends the reading. `id` names the stream in
  /// that failure; `diagnostics`, when given, receives the decoders' warning.
  /// Errors: `DictKey` / `Type` for a missing or non-integer "First" or "N", `Offset` when the
  /// content is shorter than First, `UTF8` for an index part that is not valid UTF-8.
  [[nodiscard]] static Result<ObjectStream> from_stream(
      Stream& stream, parser::LoadBudget* budget = nullptr,
      std::optional<ObjectId> id = std::nullopt, diagnostics::Diagnostics* diagnostics = nullptr);
};

}  // namespace pdfweave::object_stream
