#include "pdfweave/reader.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include "pdfweave/object_stream.hpp"
#include "pdfweave/parser.hpp"

namespace pdfweave::reader {
namespace {

constexpr std::string_view kSource = "pdfweave::reader";
constexpr std::size_t kEndSearchWindow = 512;
constexpr std::size_t kMinEndPosition = 25;

using error::XrefError;

// Reads the older sections reachable through "Prev" (and one "XRefStm") and merges them into
// `table`. Offsets already read end the chain, so a loop of sections cannot hang the load.
Result<void> read_older_sections(parser::ParseContext& context, std::uint64_t newest,
                                 xref::Xref& table, Dictionary& trailer) {
  std::set<std::uint64_t> read{newest};
  std::optional<Object> prev = trailer.remove("Prev");
  const std::uint64_t length = context.file.size();
  while (prev && prev->if_integer() != nullptr) {
    std::int64_t p = *prev->if_integer();
    if (p < 0 || static_cast<std::uint64_t>(p) > length) {
      return std::unexpected(Error::xref(XrefError::PrevStart));
    }
    if (!read.insert(static_cast<std::uint64_t>(p)).second) break;
    auto older = parser::xref_and_trailer(context, static_cast<std::uint64_t>(p));
    if (!older) return std::unexpected(std::move(older).error());
    table.merge(older->first);
    if (std::optional<Object> stm = trailer.remove("XRefStm");
        stm && stm->if_integer() != nullptr) {
      std::int64_t s = *stm->if_integer();
      if (s < 0 || static_cast<std::uint64_t>(s) > length) {
        return std::unexpected(Error::xref(XrefError::StreamStart));
      }
      auto streamed = parser::xref_and_trailer(context, static_cast<std::uint64_t>(s));
      if (!streamed) return std::unexpected(std::move(streamed).error());
      table.merge(streamed->first);
    }
    prev = older->second.remove("Prev");
  }
  return {};
}

// The loading of one file's objects, after the cross-reference table is complete.
class ObjectLoader {
 public:
  ObjectLoader(parser::ParseContext& context, Document& document)
      : context_(context), document_(document) {}

  void load_entries() {
    std::set<std::uint32_t> parsed_offsets;
    for (const auto& [number, entry] : document_.reference_table.entries) {
      const auto* normal = std::get_if<xref::Normal>(&entry);
      if (normal == nullptr) continue;
      // Entries sharing an offset would yield the same object again.
      if (!parsed_offsets.insert(normal->offset).second) continue;
      load_one(ObjectId{number, normal->generation}, normal->offset);
      if (context_.budget.exceeded) return;
    }
    for (auto& [id, object] : members_) document_.objects.emplace(id, std::move(object));
    members_.clear();
    // A stream whose content cannot be filled stays empty.
    for (const ObjectId& id : awaiting_) static_cast<void>(fill_content(id));
  }

 private:
  // `entry` is the table's number and generation, which the object itself may contradict.
  void load_one(ObjectId entry, std::uint32_t offset) {
    if (offset > context_.file.size()) {
      record_failure(Error::offset(offset), entry, offset);
      return;
    }
    auto parsed = parser::indirect_object(context_, offset, std::nullopt);
    if (!parsed) {
      record_failure(parsed.error(), entry, offset);
      return;
    }
    auto& [id, object] = *parsed;
    if (Stream* stream = object.if_stream()) {
      if (stream->start_position) {
        std::uint64_t position = *stream->start_position;
        if (position > UINT64_MAX - offset) {
          stream->start_position.reset();
        } else {
          stream->start_position = position + offset;
        }
      }
      if (stream->dict.type_is("ObjStm")) {
        auto members = object_stream::ObjectStream::from_stream(*stream, &context_.budget, id,
                                                                &document_.diagnostics);
        if (!members) return;  // the container and its members are left out
        for (auto& member : members->objects) members_.push_back(std::move(member));
      } else if (stream->content.empty()) {
        awaiting_.push_back(id);
      }
    }
    document_.objects.insert_or_assign(id, std::move(object));
  }

  void record_failure(const Error& error, ObjectId entry, std::uint32_t offset) {
    document_.diagnostics.add(diagnostics::Severity::kError, kSource,
                              "Object load error: " + error.debug_string(), entry, offset);
  }

  // Copies the content of a stream whose length was not known while it was parsed.
  Result<void> fill_content(ObjectId id) {
    auto object = document_.get_object_mut(id);
    if (!object) return std::unexpected(object.error());
    Stream* stream = (*object)->if_stream();
    if (stream == nullptr) return std::unexpected(Error::type());
    const Object* length_object = stream->dict.find("Length");
    if (length_object == nullptr) return std::unexpected(Error::dict_key());
    std::int64_t length = 0;
    if (const auto* direct = length_object->if_integer()) {
      length = *direct;
    } else if (const auto* ref = length_object->if_reference()) {
      auto target = document_.get_object(*ref);
      if (!target) return std::unexpected(target.error());
      if ((*target)->if_integer() == nullptr) return std::unexpected(Error::type());
      length = *(*target)->if_integer();
    } else {
      return std::unexpected(Error::type());
    }
    if (!stream->start_position) return std::unexpected(Error::object_not_found());
    if (length < 0) return std::unexpected(Error::syntax("Negative stream length."));
    std::uint64_t start = *stream->start_position;
    auto size = static_cast<std::uint64_t>(length);
    if (start > context_.file.size() || size > context_.file.size() - start) {
      return std::unexpected(Error::syntax("Stream extends after document end."));
    }
    if (!context_.budget.spend(context_.budget.copy_bytes, size,
                               parser::LoadBudget::Pool::kCopyBytes)) {
      return std::unexpected(Error::syntax("Stream contents exceed the file's size."));
    }
    stream->set_content(Bytes(context_.file.substr(start, size)));
    return {};
  }

  parser::ParseContext& context_;
  Document& document_;
  std::vector<std::pair<ObjectId, Object>> members_;
  std::vector<ObjectId> awaiting_;
};

}  // namespace

std::optional<std::size_t> Reader::search_substring(BytesView buffer, BytesView pattern,
                                                    std::size_t start) {
  if (start >= buffer.size()) return std::nullopt;
  std::size_t found = buffer.rfind(pattern);
  if (found == BytesView::npos || found < start) return std::nullopt;
  return found;
}

Result<Document> Reader::read() {
  document_ = Document();
  auto version = parser::header(buffer_);
  if (!version) return std::unexpected(Error::header());

  const std::size_t length = buffer_.size();
  std::size_t window = length > kEndSearchWindow ? length - kEndSearchWindow : 0;
  auto end = search_substring(buffer_, "%%EOF", window);
  if (!end || *end <= kMinEndPosition) return std::unexpected(Error::xref(XrefError::Start));
  auto start_marker = search_substring(buffer_, "startxref", *end - kMinEndPosition);
  if (!start_marker) return std::unexpected(Error::xref(XrefError::Start));
  auto start = parser::xref_start(buffer_.substr(*start_marker));
  if (!start || static_cast<std::uint64_t>(*start) > length) {
    return std::unexpected(Error::xref(XrefError::Start));
  }
  auto xref_offset = static_cast<std::uint64_t>(*start);
  document_.xref_start = xref_offset;

  parser::ParseContext context{
      buffer_, nullptr, parser::LoadBudget::for_file(length), {}, &document_.diagnostics};
  auto newest = parser::xref_and_trailer(context, xref_offset);
  if (!newest) return std::unexpected(std::move(newest).error());
  auto& [table, trailer] = *newest;
  if (auto older = read_older_sections(context, xref_offset, table, trailer); !older) {
    return std::unexpected(std::move(older).error());
  }

  std::uint32_t correct = table.max_id() + 1;
  if (table.size != correct) {
    document_.diagnostics.add(
        diagnostics::Severity::kWarning, kSource,
        fmt::format("Size entry of trailer dictionary is {}, correct value is {}.", table.size,
                    correct));
    table.size = correct;
  }
  document_.version = std::move(*version);
  document_.max_id = table.size - 1;
  document_.trailer = std::move(trailer);
  document_.reference_table = std::move(table);
  document_.decode_limit = limits::decode_limit_for(length);
  document_.source_size = length;

  context.table = &document_.reference_table;
  ObjectLoader(context, document_).load_entries();
  // A budget that ran out means the file holds far more than its size allows: what was
  // loaded is not the document, so none of it is returned.
  if (context.budget.values == 0)
    context.budget.fail(context.budget.describe(parser::LoadBudget::Pool::kValues));
  if (context.budget.exceeded) return std::unexpected(Error::limit(*context.budget.exceeded));
  return std::move(document_);
}

}  // namespace pdfweave::reader
