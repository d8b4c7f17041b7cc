/*
 * Builds the records of table versions and converts them to and from their wire messages,
 * computing the row offsets afresh from the fragment list each time. create() is the base that
 * new_from_previous() extends, while from_proto() fills a record from the message alone, so the
 * writer and the id mark stay as they were stored. The fragment list sits behind a shared pointer
 * to const, so copying a record does not copy its fragments. None of these builders scans the
 * fragment ids: the id mark keeps its default, carried or stored value until
 * update_max_fragment_id() is called.
 */
#include "vrell_table/format/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "platform/log/log.hpp"
#include "vrell_core/datatypes/parse_int.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_file/datatypes.hpp"

namespace vrell_table::format::manifest {

namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;

namespace {

constexpr unsigned __int128 kNanosPerSecond = 1'000'000'000;

// Upholds the rule that Manifest::fragments is never null. The methods below dereference the list
// without a check, so a null argument has to become an empty vector here.
FragmentList shared_or_empty(FragmentList fragments) {
  if (fragments) return fragments;
  return std::make_shared<const std::vector<Fragment>>();
}

// Undoes the value_or("") calls of to_proto(). A text that was present but empty therefore comes
// back as absent after a round trip.
std::optional<std::string> absent_when_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// std::to_string has no overload for 128-bit integers, so the digits are taken by hand, lowest
// first: 120 is collected as "021" and turned round on return.
std::string u128_text(unsigned __int128 value) {
  std::string digits;
  // The body runs once before the test, so that 0 gives "0" and not an empty text.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return {digits.rbegin(), digits.rend()};
}

dt::Node optional_text(const std::optional<std::string>& text) {
  return text ? dt::some(dt::str(*text)) : dt::none();
}

}  // namespace

// ---- WriterVersion ---------------------------------------------------------------------------

WriterVersion WriterVersion::current() {
  return WriterVersion{std::string(kLibraryName), std::string(kLibraryVersion)};
}

std::optional<WriterVersion::Semver> WriterVersion::semver() const {
  std::vector<std::string_view> parts;
  std::string_view rest = version;
  // Each dot ends a part, and the text after the last dot is a part too. "1." gives "1" and "",
  // and an empty version gives one empty part; in both cases the number parse below then fails on
  // the empty part.
  for (;;) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  Semver out;
  // Lets one loop fill the three numbers; the order here must match the order of the parts in the
  // text.
  std::uint32_t* numbers[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    // A short version is padded with zeros, so "2.1" reads as 2.1.0.
    const std::string_view text = i < parts.size() ? parts[i] : std::string_view("0");
    std::string_view error;
    const auto value = vrell_core::datatypes::parse_int<std::uint32_t>(text, &error);
    if (!value) return std::nullopt;
    *numbers[i] = *value;
  }
  // Only the fourth part is kept: "0.10.6.beta.1" has the tag "beta".
  if (parts.size() > 3) out.tag = std::string(parts[3]);
  return out;
}

bool WriterVersion::older_than(std::uint32_t major, std::uint32_t minor,
                               std::uint32_t patch) const {
  const auto parsed = semver();
  if (!parsed) {
    // Versions that cannot be read are treated as the oldest, so that every compatibility path
    // for old writers applies to them.
    ZORV_WARN("vrell_table::format::manifest", "Invalid writer version: {}", version);
    return true;
  }
  // Tuples compare number by number from the left, not as text. 0.9.12 is older than 0.10.0
  // because 9 is less than 10, and a version equal to the given one is not older.
  return std::tie(parsed->major, parsed->minor, parsed->patch) < std::tie(major, minor, patch);
}

// ---- Manifest --------------------------------------------------------------------------------

std::vector<std::uint64_t> compute_fragment_offsets(const std::vector<Fragment>& fragments) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(std::max<std::size_t>(4, fragments.size() + 1));
  offsets.push_back(0);
  // Each entry adds one row count to the entry before it. Fragments of 10, unknown and 5 rows give
  // 0, 10, 10, 15, so a fragment of unknown size shares its start with the next one, and the last
  // entry is the total.
  for (const Fragment& f : fragments) offsets.push_back(offsets.back() + f.num_rows().value_or(0));
  return offsets;
}

Manifest Manifest::create(Schema schema, FragmentList fragments) {
  Manifest m;
  m.schema = std::move(schema);
  m.version = 1;
  m.writer_version = WriterVersion::current();
  // Must come before the offsets, which dereference the list. The parameter has been moved from by
  // then, so the offsets read the member.
  m.fragments = shared_or_empty(std::move(fragments));
  m.fragment_offsets = compute_fragment_offsets(*m.fragments);
  return m;
}

Manifest Manifest::new_from_previous(const Manifest& previous, Schema schema,
                                     FragmentList fragments) {
  Manifest m = create(std::move(schema), std::move(fragments));
  m.version = previous.version + 1;
  // The mark also covers ids of fragments that the new list no longer holds, so it has to come
  // from the previous version and cannot be derived from the new list.
  m.max_fragment_id = previous.max_fragment_id;
  return m;
}

calendar::DateTime Manifest::timestamp() const {
  const unsigned __int128 seconds = timestamp_nanos / kNanosPerSecond;
  // Tested before the cast to 64 bits, which would otherwise wrap. A time before 1970 read by
  // from_proto() also ends here: -1 second is stored as 2^128 - 10^9, which is about 3.4 * 10^29
  // seconds after the division.
  if (seconds > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
    return calendar::from_unix(0, 0);
  }
  // The remainder is below 10^9 and so fits 32 bits: 1,500,000,000 gives 1 second and 500,000,000
  // nanoseconds.
  return calendar::from_unix(static_cast<std::int64_t>(seconds),
                             static_cast<std::uint32_t>(timestamp_nanos % kNanosPerSecond));
}

std::optional<std::uint64_t> Manifest::effective_max_fragment_id() const {
  // A stored 0 is ambiguous, because a table whose only fragment has id 0 also has the mark 0. The
  // scan below settles it: that table gives 0, an empty list gives none. A mark other than 0 is
  // returned without looking at the list.
  if (max_fragment_id != 0) return max_fragment_id;
  if (fragments->empty()) return std::nullopt;
  std::uint64_t largest = 0;
  for (const Fragment& f : *fragments) largest = std::max(largest, f.id);
  return largest;
}

Result<void> Manifest::update_max_fragment_id() {
  std::uint64_t largest = 0;
  for (const Fragment& f : *fragments) largest = std::max(largest, f.id);
  // Ids are compared in 64 bits before narrowing. 4,294,967,296 would become 0 in the cast, and
  // the mark would miss it.
  if (largest > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "fragment id {} does not fit the 32-bit max_fragment_id of a manifest", largest)));
  }
  // The old mark takes part in the comparison: with a mark of 9 and fragments 0 to 4 left, it
  // stays 9.
  max_fragment_id = std::max(max_fragment_id, static_cast<std::uint32_t>(largest));
  return {};
}

// fragment_offsets has no field in the message; from_proto() computes it again from the fragments.
pb::Manifest Manifest::to_proto() const {
  auto flat = vrell_file::datatypes::flatten_with_meta(schema);
  pb::Manifest out;
  out.fields = std::move(flat.fields);
  out.metadata = std::move(flat.metadata);
  out.fragments.reserve(fragments->size());
  for (const Fragment& f : *fragments) out.fragments.push_back(f.to_proto());
  out.version = version;
  out.version_aux_data = version_aux_data;
  out.index_section = index_section;
  if (timestamp_nanos != 0) {
    out.timestamp = pb::Timestamp{static_cast<std::int64_t>(timestamp_nanos / kNanosPerSecond),
                                  static_cast<std::int32_t>(timestamp_nanos % kNanosPerSecond)};
  }
  out.tag = tag.value_or("");
  out.reader_feature_flags = reader_feature_flags;
  out.writer_feature_flags = writer_feature_flags;
  out.max_fragment_id = max_fragment_id;
  out.transaction_file = transaction_file.value_or("");
  if (writer_version) {
    out.writer_version =
        pb::manifest::WriterVersion{writer_version->library, writer_version->version};
  }
  return out;
}

Result<Manifest> Manifest::from_proto(pb::Manifest message) {
  Manifest m;
  // The schema is converted first, so a bad field list is reported before a bad fragment. Either
  // error drops the partly filled record.
  VRELL_ASSIGN_OR_RETURN(
      m.schema, vrell_file::datatypes::schema_from_fields(vrell_file::datatypes::FieldsWithMeta{
                    std::move(message.fields), std::move(message.metadata)}));
  auto fragments = std::make_shared<std::vector<Fragment>>();
  fragments->reserve(message.fragments.size());
  for (pb::DataFragment& f : message.fragments) {
    VRELL_ASSIGN_OR_RETURN(auto converted, Fragment::from_proto(std::move(f)));
    fragments->push_back(std::move(converted));
  }
  // Has to run before the next line, which moves the pointer away and leaves the local one null.
  m.fragment_offsets = compute_fragment_offsets(*fragments);
  m.fragments = std::move(fragments);
  m.version = message.version;
  m.version_aux_data = message.version_aux_data;
  m.index_section = message.index_section;
  if (message.timestamp) {
    // Seconds are widened before the multiplication, as a large 64-bit count times 10^9 would
    // overflow. The sum is signed so that a negative time adds up correctly: -1 second and
    // 500,000,000 nanoseconds make -500,000,000.
    const __int128 nanos = static_cast<__int128>(message.timestamp->seconds) * 1'000'000'000 +
                           message.timestamp->nanos;
    m.timestamp_nanos = static_cast<unsigned __int128>(nanos);
  }
  m.tag = absent_when_empty(std::move(message.tag));
  m.reader_feature_flags = message.reader_feature_flags;
  m.writer_feature_flags = message.writer_feature_flags;
  m.max_fragment_id = message.max_fragment_id;
  m.transaction_file = absent_when_empty(std::move(message.transaction_file));
  // A message without a writer leaves the field absent; current() is not filled in, so the record
  // does not claim a writer that the message never named.
  if (message.writer_version) {
    m.writer_version = WriterVersion{std::move(message.writer_version->library),
                                     std::move(message.writer_version->version)};
  }
  return m;
}

std::string Manifest::debug() const {
  std::vector<dt::Node> fragment_nodes;
  fragment_nodes.reserve(fragments->size());
  for (const Fragment& f : *fragments) fragment_nodes.push_back(f.debug_node());
  std::vector<dt::Node> offsets;
  offsets.reserve(fragment_offsets.size());
  for (std::uint64_t o : fragment_offsets) offsets.push_back(dt::leaf(std::to_string(o)));
  dt::Node writer = dt::none();
  if (writer_version) {
    writer = dt::some(dt::record("WriterVersion", {{"library", dt::str(writer_version->library)},
                                                   {"version", dt::str(writer_version->version)}}));
  }
  // Takes 64 bits only, which is why timestamp_nanos goes through u128_text() instead.
  auto number = [](std::uint64_t v) { return dt::leaf(std::to_string(v)); };
  const dt::Node node = dt::record(
      "Manifest", {{"schema", dt::leaf(schema.debug())},
                   {"version", number(version)},
                   {"writer_version", std::move(writer)},
                   {"fragments", dt::list(std::move(fragment_nodes))},
                   {"version_aux_data", number(version_aux_data)},
                   {"index_section", index_section ? dt::some(number(*index_section)) : dt::none()},
                   {"timestamp_nanos", dt::leaf(u128_text(timestamp_nanos))},
                   {"tag", optional_text(tag)},
                   {"reader_feature_flags", number(reader_feature_flags)},
                   {"writer_feature_flags", number(writer_feature_flags)},
                   {"max_fragment_id", number(max_fragment_id)},
                   {"transaction_file", optional_text(transaction_file)},
                   {"fragment_offsets", dt::list(std::move(offsets))}});
  return dt::render(node, false);
}

}  // namespace vrell_table::format::manifest
