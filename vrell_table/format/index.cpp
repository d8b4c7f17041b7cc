/*
 * Converts index metadata to and from its wire message, prints it and compares it. The set of
 * fragment ids travels as a serialized roaring bitmap, and an empty byte field means that no set
 * was recorded. Reading can fail on the bitmap or on the uuid, whereas writing has no failure to
 * report.
 */
#include "vrell_table/format/index.hpp"

#include "vrell_core/utils/debug_text.hpp"

namespace vrell_table::format::index {

namespace dt = vrell_core::utils::debug_text;
namespace roaring = vrell_core::utils::roaring;
using vrell_core::Error;

pb::IndexMetadata Index::to_proto() const {
  pb::IndexMetadata out;
  out.uuid = uuid.to_proto();
  out.fields = fields;
  out.name = name;
  out.dataset_version = dataset_version;
  if (fragment_bitmap) {
    // The engine's own writer sizes the output first and cannot fail, so there is no failure to
    // report here.
    out.fragment_bitmap.resize(roaring::portable_size(*fragment_bitmap));
    // The first resize provides the buffer that write_portable fills; this one cuts it to the
    // length actually written. The write runs first, as the argument of the resize.
    out.fragment_bitmap.resize(roaring::write_portable(*fragment_bitmap, out.fragment_bitmap));
  }
  return out;
}

Result<Index> Index::from_proto(const pb::IndexMetadata& message) {
  Index out;
  // Decoded before the uuid is looked at, so a message with a bad bitmap and no uuid reports the
  // bitmap error.
  if (!message.fragment_bitmap.empty()) {
    VRELL_ASSIGN_OR_RETURN(out.fragment_bitmap,
                           roaring::read_portable_exact(message.fragment_bitmap));
  }
  if (!message.uuid) {
    return std::unexpected(Error::io("uuid field does not exist in Index metadata"));
  }
  VRELL_ASSIGN_OR_RETURN(out.uuid, uuid::Uuid::from_proto(*message.uuid));
  out.fields = message.fields;
  out.name = message.name;
  out.dataset_version = message.dataset_version;
  return out;
}

std::string Index::debug() const {
  std::vector<dt::Node> ids;
  ids.reserve(fields.size());
  for (std::int32_t id : fields) ids.push_back(dt::leaf(std::to_string(id)));
  // Stays none without a bitmap, while a recorded set with no members prints as Some({}).
  dt::Node bitmap = dt::none();
  if (fragment_bitmap) {
    std::vector<dt::Node> members;
    roaring::for_each(*fragment_bitmap,
                      [&](std::uint32_t v) { members.push_back(dt::leaf(std::to_string(v))); });
    // A set prints as {a, b}: a map node without values would print pairs, so the braces are
    // written around the list's items here.
    std::string text = dt::render(dt::list(std::move(members)), false);
    // Relies on the rendered list starting and ending with a one-character bracket, so [1, 2]
    // becomes {1, 2}. The result goes in as a leaf, since a string node would put quotes around
    // it.
    text.front() = '{';
    text.back() = '}';
    bitmap = dt::some(dt::leaf(std::move(text)));
  }
  const dt::Node node =
      dt::record("Index", {{"uuid", dt::leaf(uuid.to_string())},
                           {"fields", dt::list(std::move(ids))},
                           {"name", dt::str(name)},
                           {"dataset_version", dt::leaf(std::to_string(dataset_version))},
                           {"fragment_bitmap", std::move(bitmap)}});
  return dt::render(node, false);
}

// The bitmaps are compared as optionals: two missing ones are equal, but a missing one differs
// from an empty set.
bool Index::operator==(const Index& other) const {
  return uuid == other.uuid && fields == other.fields && name == other.name &&
         dataset_version == other.dataset_version && fragment_bitmap == other.fragment_bitmap;
}

}  // namespace vrell_table::format::index
