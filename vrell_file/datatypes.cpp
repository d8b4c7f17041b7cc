/*
 * Turns a field tree into a flat list of messages and back, and checks that type texts survive
 * being read again. Flattening emits a field before recursing into its children, and the rebuild
 * depends on that order, since each message is attached to a parent already placed in the tree.
 * Metadata strings go out as raw bytes and are decoded leniently on the way in, so malformed UTF-8
 * does not fail a read. Flattening does not run the type check; a caller has to do so before
 * writing.
 */
#include "vrell_file/datatypes.hpp"

#include <fmt/format.h>

namespace vrell_file::datatypes {
namespace {

using vrell_core::Error;
using vrell_core::datatypes::Encoding;

constexpr std::string_view kExtensionKey = "ARROW:extension:name";

std::vector<std::uint8_t> to_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there.
std::size_t utf8_sequence(const std::vector<std::uint8_t>& s, std::size_t i) {
  // The lead byte gives both the length and the top payload bits: 0xE2 announces three bytes and
  // contributes the value 2.
  const std::uint8_t c = s[i];
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop, which would otherwise read past the end when the last sequence is cut
  // short.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates. The pair 0xC0 0x80 has the right
  // shape but decodes to 0, below the two-byte minimum of 0x80, so it does not count as valid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

void flatten_into(const Field& field, Fields& out) {
  out.push_back(to_pb(field));
  for (const Field& child : field.children) flatten_into(child, out);
}

// The field with `id` among the top-level fields: each top-level field itself, then its
// descendants, before moving on to the next top-level field.
Field* find_parent(std::vector<Field>& fields, std::int32_t id) {
  for (Field& top : fields) {
    if (top.id == id) return &top;
    if (Field* found = top.mut_field_by_id(id)) return found;
  }
  return nullptr;
}

}  // namespace

std::string lossy_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      // Only one byte is consumed per replacement, so a truncated 0xE2 0x82 becomes two U+FFFD
      // characters, and a valid character right after a bad byte is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
      i += n;
    }
  }
  return out;
}

// The numbers are stored in files and must stay the mirror image of encoding_from_number.
std::int32_t encoding_number(const Field& field) {
  if (!field.encoding) return 0;
  switch (*field.encoding) {
    case Encoding::Plain:
      return 1;
    case Encoding::VarBinary:
      return 2;
    case Encoding::Dictionary:
      return 3;
    case Encoding::RLE:
      return 4;
  }
  return 0;
}

// An unknown number reads as none, so writing that field again stores 0 and the original number is
// lost.
std::optional<Encoding> encoding_from_number(std::int32_t number) {
  switch (number) {
    case 1:
      return Encoding::Plain;
    case 2:
      return Encoding::VarBinary;
    case 3:
      return Encoding::Dictionary;
    case 4:
      return Encoding::RLE;
    default:
      return std::nullopt;
  }
}

format::pb::Field to_pb(const Field& field) {
  format::pb::Field m;
  m.name = field.name;
  m.id = field.id;
  m.parent_id = field.parent_id;
  m.logical_type = field.logical_type.text();
  m.nullable = field.nullable;
  m.encoding = encoding_number(field);
  if (field.dictionary) {
    m.dictionary = format::pb::Dictionary{field.dictionary->offset, field.dictionary->length};
  }
  for (const auto& [k, v] : field.metadata) m.metadata[k] = to_bytes(v);
  m.extension_name = field.extension_name().value_or("");
  return m;
}

Field from_pb(const format::pb::Field& m) {
  Field f;
  for (const auto& [k, v] : m.metadata) f.metadata[k] = lossy_utf8(v);
  // Applied after the metadata map, so a non-empty extension name overrides an entry stored there
  // under the same key.
  if (!m.extension_name.empty()) f.metadata[std::string(kExtensionKey)] = m.extension_name;
  f.name = m.name;
  f.id = m.id;
  f.parent_id = m.parent_id;
  f.nullable = m.nullable;
  f.logical_type = vrell_core::datatypes::LogicalType(m.logical_type);
  f.encoding = encoding_from_number(m.encoding);
  if (m.dictionary) {
    // The message carries only offset and length; the last member starts out null.
    f.dictionary = vrell_core::datatypes::Dictionary{m.dictionary->offset, m.dictionary->length,
                                                     nullptr};
  }
  return f;
}

Fields flatten(const Field& field) {
  Fields out;
  flatten_into(field, out);
  return out;
}

Fields flatten(const Schema& schema) {
  Fields out;
  for (const Field& f : schema.fields) flatten_into(f, out);
  return out;
}

FieldsWithMeta flatten_with_meta(const Schema& schema) {
  FieldsWithMeta out{flatten(schema), {}};
  for (const auto& [k, v] : schema.metadata) out.metadata[k] = to_bytes(v);
  return out;
}

Result<Schema> schema_from_fields(const Fields& fields) {
  Schema schema;
  for (const format::pb::Field& m : fields) {
    Field f = from_pb(m);
    // Ids 0, 1, 2 with parents -1, 0, -1 give two top-level fields, the first holding field 1 as
    // its child.
    if (m.parent_id == -1) {
      schema.fields.push_back(std::move(f));
      continue;
    }
    // Looked up afresh for each message: appending to a fields or children vector can move its
    // elements, so a pointer kept from an earlier round could dangle.
    Field* parent = find_parent(schema.fields, m.parent_id);
    if (parent == nullptr) {
      return std::unexpected(Error::io(
          fmt::format("field {} (id {}) names parent {}, which is not listed before it", m.name,
                      m.id, m.parent_id)));
    }
    parent->children.push_back(std::move(f));
  }
  return schema;
}

namespace {

// Lists and structs are judged through their children alone. Any other type goes from text to
// Arrow type and back to text, and the two texts must match.
Result<void> check_type_reads_back(const Field& field) {
  const auto& type = field.logical_type;
  if (type.is_list() || type.is_large_list() || type.is_struct()) {
    // A struct without children passes, while a list needs its item.
    if (!type.is_struct() && field.children.empty()) {
      return std::unexpected(
          Error::schema(fmt::format("list field {} has no item child", field.name)));
    }
    for (const Field& child : field.children) {
      VRELL_TRY(check_type_reads_back(child));
    }
    return {};
  }
  auto fail = [&](std::string_view reason) -> Result<void> {
    return std::unexpected(Error::schema(
        fmt::format("Field {} has the logical type \"{}\", which does not read back: {}",
                    field.name, type.text(), reason)));
  };
  auto arrow_type = type.to_arrow();
  if (!arrow_type) return fail(arrow_type.error().message());
  auto written = vrell_core::datatypes::LogicalType::from_arrow(**arrow_type);
  if (!written) return fail(written.error().message());
  // Catches a text that parses without an error but as a different type.
  if (written->text() != type.text()) return fail("it reads as \"" + written->text() + "\"");
  return {};
}

}  // namespace

Result<void> check_types_read_back(const Schema& schema) {
  for (const Field& field : schema.fields) {
    VRELL_TRY(check_type_reads_back(field));
  }
  return {};
}

// The list overload builds the tree and its errors pass straight through; metadata is added only
// once that has succeeded.
Result<Schema> schema_from_fields(FieldsWithMeta fields) {
  VRELL_ASSIGN_OR_RETURN(Schema schema, schema_from_fields(fields.fields));
  for (const auto& [k, v] : fields.metadata) schema.metadata[k] = lossy_utf8(v);
  return schema;
}

}  // namespace vrell_file::datatypes
