/*
 * Converts fragments, their data files and their deletion files to and from the wire messages, and
 * builds the text trees for their debug output. A Fragment delegates to its parts in each
 * direction, so an invalid deletion file fails the fragment that holds it. The visible row count
 * is computed from the two optional counts and stays unknown when they don't settle it.
 */
#include "vrell_table/format/fragment.hpp"

#include <string_view>

namespace vrell_table::format::fragment {

namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;

namespace {

dt::Node optional_count(const std::optional<std::uint64_t>& value) {
  return value ? dt::some(dt::leaf(std::to_string(*value))) : dt::none();
}

dt::Node id_list(const std::vector<std::int32_t>& ids) {
  std::vector<dt::Node> items;
  items.reserve(ids.size());
  for (std::int32_t id : ids) items.push_back(dt::leaf(std::to_string(id)));
  return dt::list(std::move(items));
}

}  // namespace

// Any value other than Array reads as Bitmap here, and likewise in the extension below; from_proto
// lets only these two in.
std::string_view deletion_file_type_name(DeletionFileType type) {
  return type == DeletionFileType::Array ? "Array" : "Bitmap";
}

std::string_view deletion_file_extension(DeletionFileType type) {
  return type == DeletionFileType::Array ? "arrow" : "bin";
}

// ---- DataFile --------------------------------------------------------------------------------

Schema DataFile::schema(const Schema& full_schema) const {
  return full_schema.project_by_ids(fields);
}

pb::DataFile DataFile::to_proto() const { return pb::DataFile{path, fields}; }

// Takes the message by value so that the path and the ids can be moved out instead of copied.
DataFile DataFile::from_proto(pb::DataFile message) {
  return DataFile(std::move(message.path), std::move(message.fields));
}

dt::Node DataFile::debug_node() const {
  return dt::record("DataFile", {{"path", dt::str(path)}, {"fields", id_list(fields)}});
}

std::string DataFile::debug() const { return dt::render(debug_node(), false); }

// ---- DeletionFile ----------------------------------------------------------------------------

pb::DeletionFile DeletionFile::to_proto() const {
  pb::DeletionFile out;
  // The enumerator's number is the wire value, so renumbering the enum would change the meaning of
  // messages already written.
  out.file_type = static_cast<std::int32_t>(file_type);
  out.read_version = read_version;
  out.id = id;
  // A recorded count of 0 is lost on the way: after a round trip num_rows() of such a fragment is
  // no longer the physical count but none.
  out.num_deleted_rows = num_deleted_rows.value_or(0);
  return out;
}

Result<DeletionFile> DeletionFile::from_proto(const pb::DeletionFile& message) {
  // Has to come before the cast below. The enum is 8 bits wide, so a type of 256 would otherwise
  // turn into 0 and pass as Array.
  if (message.file_type != 0 && message.file_type != 1) {
    return std::unexpected(Error::io("Invalid deletion file type"));
  }
  DeletionFile out;
  out.read_version = message.read_version;
  out.id = message.id;
  out.file_type = static_cast<DeletionFileType>(message.file_type);
  if (message.num_deleted_rows != 0) out.num_deleted_rows = message.num_deleted_rows;
  return out;
}

dt::Node DeletionFile::debug_node() const {
  return dt::record("DeletionFile",
                    {{"read_version", dt::leaf(std::to_string(read_version))},
                     {"id", dt::leaf(std::to_string(id))},
                     {"file_type", dt::leaf(std::string(deletion_file_type_name(file_type)))},
                     {"num_deleted_rows", optional_count(num_deleted_rows)}});
}

std::string DeletionFile::debug() const { return dt::render(debug_node(), false); }

// ---- Fragment --------------------------------------------------------------------------------

std::optional<std::uint64_t> Fragment::num_rows() const {
  if (!physical_rows) return std::nullopt;
  // Without a deletion file all stored rows are visible. This differs from a deletion file without
  // a count, which makes the answer unknown.
  if (!deletion_file) return physical_rows;
  const auto& deleted = deletion_file->num_deleted_rows;
  // The comparison also protects the unsigned subtraction: 10 stored and 3 deleted rows give 7,
  // but 10 and 12 would wrap round to a huge number.
  if (!deleted || *deleted > *physical_rows) return std::nullopt;
  return *physical_rows - *deleted;
}

// Leaves physical_rows alone, so the caller has to set the row count separately.
void Fragment::add_file(std::string path, const Schema& schema) {
  files.emplace_back(std::move(path), schema.field_ids());
}

pb::DataFragment Fragment::to_proto() const {
  pb::DataFragment out;
  out.id = id;
  out.files.reserve(files.size());
  for (const DataFile& f : files) out.files.push_back(f.to_proto());
  // Stays unset in the message when there is none; from_proto decides by that presence, not by the
  // content.
  if (deletion_file) out.deletion_file = deletion_file->to_proto();
  out.physical_rows = physical_rows.value_or(0);
  return out;
}

Result<Fragment> Fragment::from_proto(pb::DataFragment message) {
  Fragment out(message.id);
  out.files.reserve(message.files.size());
  for (pb::DataFile& f : message.files) out.files.push_back(DataFile::from_proto(std::move(f)));
  if (message.deletion_file) {
    // On failure this returns the error at once, and the partly filled fragment is dropped.
    VRELL_ASSIGN_OR_RETURN(out.deletion_file, DeletionFile::from_proto(*message.deletion_file));
  }
  if (message.physical_rows != 0) out.physical_rows = message.physical_rows;
  return out;
}

// Nests the nodes of the parts rather than their rendered strings, so one render call lays out the
// whole tree.
dt::Node Fragment::debug_node() const {
  std::vector<dt::Node> file_nodes;
  file_nodes.reserve(files.size());
  for (const DataFile& f : files) file_nodes.push_back(f.debug_node());
  return dt::record(
      "Fragment",
      {{"id", dt::leaf(std::to_string(id))},
       {"files", dt::list(std::move(file_nodes))},
       {"deletion_file", deletion_file ? dt::some(deletion_file->debug_node()) : dt::none()},
       {"physical_rows", optional_count(physical_rows)}});
}

std::string Fragment::debug() const { return dt::render(debug_node(), false); }

}  // namespace vrell_table::format::fragment
