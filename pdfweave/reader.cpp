#include "pdfweave/reader.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include "pdfweave/object_stream.hpp"
#include "pdfweave/parser.hpp"
#include "pdfweave/xref_rebuild.hpp"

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

  struct Failure {
    ObjectId entry;
    std::uint32_t offset;
    std::string text;
  };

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
    finish();
  }

  // Loads again, from where the scan of the file found them, the objects that the table put
  // at a wrong offset. Repaired ones are no longer failures.
  void repair(const xref::Xref& scanned) {
    std::vector<Failure> failed = std::move(failures_);
    failures_.clear();
    for (const Failure& f : failed) {
      const auto* entry = scanned.get(f.entry.number);
      const auto* normal = entry ? std::get_if<xref::Normal>(entry) : nullptr;
      if (normal == nullptr || normal->offset == f.offset) {
        failures_.push_back(f);
        continue;
      }
      document_.reference_table.insert(f.entry.number, *normal);
      load_one(ObjectId{f.entry.number, normal->generation}, normal->offset);
      if (context_.budget.exceeded) return;
    }
    finish();
  }

  // Loads the objects of `scanned` that are not loaded yet; gives how many were loaded.
  std::size_t rescue(const xref::Xref& scanned) {
    std::size_t loaded = 0;
    for (const auto& [number, entry] : scanned.entries) {
      const auto* normal = std::get_if<xref::Normal>(&entry);
      ObjectId id{number, normal->generation};
      if (document_.objects.contains(id)) continue;
      document_.reference_table.entries.emplace(number, *normal);
      load_one(id, normal->offset);
      loaded += document_.objects.contains(id) ? 1 : 0;
      if (context_.budget.exceeded) break;
    }
    finish();
    return loaded;
  }

  const std::vector<Failure>& failures() const { return failures_; }

  void report_failures() {
    for (const Failure& f : failures_) {
      document_.diagnostics.add(diagnostics::Severity::kError, kSource,
                                "Object load error: " + f.text, f.entry, f.offset);
    }
  }

 private:
  void finish() {
    for (auto& [id, object] : members_) document_.objects.emplace(id, std::move(object));
    members_.clear();
    // A stream whose content cannot be filled stays empty.
    for (const ObjectId& id : awaiting_) static_cast<void>(fill_content(id));
    awaiting_.clear();
  }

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
    failures_.push_back({entry, offset, error.debug_string()});
  }

  // Copies the content of a stream whose length was not known while it was parsed; a length
  // that does not end at "endstream", or none at all, gives the data up to "endstream".
  Result<void> fill_content(ObjectId id) {
    auto object = document_.get_object_mut(id);
    if (!object) return std::unexpected(object.error());
    Stream* stream = (*object)->if_stream();
    if (stream == nullptr) return std::unexpected(Error::type());
    if (!stream->start_position) return std::unexpected(Error::object_not_found());
    std::optional<std::uint64_t> length;
    const Object* length_object = stream->dict.find("Length");
    const Object* target = length_object;
    if (length_object != nullptr && length_object->if_reference() != nullptr) {
      auto resolved = document_.get_object(*length_object->if_reference());
      target = resolved ? *resolved : nullptr;
    }
    if (target != nullptr && target->if_integer() != nullptr) {
      if (*target->if_integer() < 0)
        return std::unexpected(Error::syntax("Negative stream length."));
      length = static_cast<std::uint64_t>(*target->if_integer());
    }
    std::uint64_t start = *stream->start_position;
    if (start > context_.file.size()) {
      return std::unexpected(Error::syntax("Stream extends after document end."));
    }
    auto found = parser::stream_data(context_, context_.file.substr(start), length);
    if (!found) return std::unexpected(Error::syntax("Stream extends after document end."));
    if (found->searched) {
      document_.diagnostics.add(diagnostics::Severity::kWarning, kSource,
                                "stream Length missing or wrong; its data runs to endstream", id,
                                start);
    }
    if (!context_.budget.spend(context_.budget.copy_bytes, found->data.size(),
                               parser::LoadBudget::Pool::kCopyBytes)) {
      return std::unexpected(Error::syntax("Stream contents exceed the file's size."));
    }
    stream->set_content(Bytes(found->data));
    stream->start_position.reset();
    return {};
  }

  parser::ParseContext& context_;
  Document& document_;
  std::vector<std::pair<ObjectId, Object>> members_;
  std::vector<ObjectId> awaiting_;
  std::vector<Failure> failures_;
};

// A trailer for a rebuilt table that the file's trailers do not give: the newest
// cross-reference stream's dictionary, else a catalog found among the objects.
std::optional<Dictionary> trailer_from_objects(const Document& document) {
  const Dictionary* found = nullptr;
  std::optional<ObjectId> catalog;
  for (const auto& [id, object] : document.objects) {
    if (const Stream* s = object.if_stream();
        s != nullptr && s->dict.type_is("XRef") && s->dict.has("Root")) {
      found = &s->dict;
    } else if (const Dictionary* d = object.if_dict(); d != nullptr && d->type_is("Catalog")) {
      catalog = id;
    }
  }
  Dictionary trailer;
  if (found != nullptr) {
    for (const auto& [key, value] : *found) {
      if (key == "Root" || key == "Info" || key == "ID" || key == "Encrypt")
        trailer.set(key, value);
    }
    return trailer;
  }
  if (!catalog) return std::nullopt;
  trailer.set("Root", Object(*catalog));
  return trailer;
}

}  // namespace

std::optional<std::size_t> Reader::search_substring(BytesView buffer, BytesView pattern,
                                                    std::size_t start) {
  if (start >= buffer.size()) return std::nullopt;
  // Only the bytes from `start` on are searched: a marker missing from the end of a large file
  // must not cost a scan of all of it.
  std::size_t found = buffer.substr(start).rfind(pattern);
  if (found == BytesView::npos) return std::nullopt;
  return start + found;
}

namespace {

// The newest cross-reference section and the older ones reachable from it, merged, with the
// newest trailer.
Result<std::pair<xref::Xref, Dictionary>> read_sections(parser::ParseContext& context,
                                                        Document& document) {
  BytesView buffer = context.file;
  const std::size_t length = buffer.size();
  std::size_t window = length > kEndSearchWindow ? length - kEndSearchWindow : 0;
  auto end = Reader::search_substring(buffer, "%%EOF", window);
  if (!end || *end <= kMinEndPosition) return std::unexpected(Error::xref(XrefError::Start));
  auto start_marker = Reader::search_substring(buffer, "startxref", *end - kMinEndPosition);
  if (!start_marker) return std::unexpected(Error::xref(XrefError::Start));
  auto start = parser::xref_start(buffer.substr(*start_marker));
  if (!start || static_cast<std::uint64_t>(*start) > length) {
    return std::unexpected(Error::xref(XrefError::Start));
  }
  auto xref_offset = static_cast<std::uint64_t>(*start);
  document.xref_start = xref_offset;
  auto newest = parser::xref_and_trailer(context, xref_offset);
  if (!newest) return std::unexpected(std::move(newest).error());
  if (auto older = read_older_sections(context, xref_offset, newest->first, newest->second);
      !older) {
    return std::unexpected(std::move(older).error());
  }
  return newest;
}

void warn(Document& document, std::string text) {
  document.diagnostics.add(diagnostics::Severity::kWarning, kSource, std::move(text));
}

// Objects that are not where the table says (or a catalog the table does not list): read
// where a scan of the file finds them.
void repair_by_scanning(ObjectLoader& loader, Document& document, BytesView buffer) {
  xref::Xref scanned = xref_rebuild::scan_objects(buffer);
  if (std::size_t wrong = loader.failures().size(); wrong > 0) {
    loader.repair(scanned);
    warn(document, fmt::format("the cross-reference table gives {} objects a wrong offset; "
                               "{} of them are read where the file holds them",
                               wrong, wrong - loader.failures().size()));
  }
  if (!document.catalog()) {
    if (std::size_t found = loader.rescue(scanned); found > 0) {
      warn(document, fmt::format("the catalog is not among the objects the cross-reference "
                                 "table lists; {} more objects are read where the file holds "
                                 "them",
                                 found));
    }
  }
}

}  // namespace

Result<Document> Reader::read() {
  document_ = Document();
  auto version = parser::header(buffer_);
  if (!version) return std::unexpected(Error::header());
  const std::size_t length = buffer_.size();
  parser::ParseContext context{
      buffer_, nullptr, parser::LoadBudget::for_file(length), {}, &document_.diagnostics};

  auto sections = read_sections(context, document_);
  bool rebuilt = false;
  if (!sections) {
    // An unusable startxref, table or trailer: the objects are found by scanning the file,
    // as long as it holds any (a budget that ran out stays fatal).
    if (context.budget.exceeded) return std::unexpected(std::move(sections).error());
    xref::Xref scanned = xref_rebuild::scan_objects(buffer_);
    if (scanned.entries.empty()) return std::unexpected(std::move(sections).error());
    warn(document_, fmt::format("cross-reference data unusable ({}); the table is rebuilt by "
                                "scanning the file for objects",
                                sections.error().to_string()));
    sections = std::make_pair(std::move(scanned),
                              xref_rebuild::scan_trailer(buffer_).value_or(Dictionary()));
    rebuilt = true;
  }
  auto& [table, trailer] = *sections;

  std::uint32_t correct = table.max_id() + 1;
  if (table.size != correct) {
    warn(document_, fmt::format("Size entry of trailer dictionary is {}, correct value is {}.",
                                table.size, correct));
    table.size = correct;
  }
  document_.version = std::move(*version);
  document_.max_id = table.size - 1;
  document_.trailer = std::move(trailer);
  document_.reference_table = std::move(table);
  document_.decode_limit = limits::decode_limit_for(length);
  document_.source_size = length;

  context.table = &document_.reference_table;
  ObjectLoader loader(context, document_);
  loader.load_entries();
  if (!rebuilt && !context.budget.exceeded &&
      (!loader.failures().empty() || !document_.catalog())) {
    repair_by_scanning(loader, document_, buffer_);
  }
  if (!document_.catalog()) {
    if (auto found = trailer_from_objects(document_)) {
      for (const auto& [key, value] : *found) document_.trailer.set(key, value);
    }
  }
  loader.report_failures();
  // A budget that ran out means the file holds far more than its size allows: what was
  // loaded is not the document, so none of it is returned.
  if (context.budget.values == 0)
    context.budget.fail(context.budget.describe(parser::LoadBudget::Pool::kValues));
  if (context.budget.exceeded) return std::unexpected(Error::limit(*context.budget.exceeded));
  return std::move(document_);
}

}  // namespace pdfweave::reader
