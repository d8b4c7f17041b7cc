#pragma once
// `vrell_table::format::manifest::Manifest`: one version of a table (its schema, its fragments in
// row order, its version number, the writer's identity, the commit time, feature flags, where its
// index section lies in the manifest file, the largest fragment id ever used and the name of the
// transaction file that made it), with its conversions to and from pb::Manifest.
//
// Conversion rules: an absent optional text is written as "" and "" reads back as absent; a
// commit time of 0 writes no timestamp and an absent timestamp reads as 0; an index section at
// position 0 is written (field 6 with the value 0) and stays distinct from an absent one.
// `fragment_offsets` is derived and recomputed by every constructor and conversion.
//
// Thread-safety: a built manifest is shared read-only between tasks (its fragment list is shared
// too). update_max_fragment_id is the one change, made while the commit path still owns it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/calendar.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/pb.hpp"

namespace vrell_table::format::manifest {

using fragment::Fragment;
using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;

/// The writer identity this engine records.
inline constexpr std::string_view kLibraryName = "vrell";
inline constexpr std::string_view kLibraryVersion = "0.10.6";

/// Bit 0 of both feature-flag words: some fragment of the version has a deletion file.
inline constexpr std::uint64_t kFlagDeletionFiles = 1;

struct WriterVersion {
  std::string library;
  std::string version;  ///< "major.minor.patch", optionally ".tag"

  struct Semver {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::optional<std::string> tag;
    bool operator==(const Semver&) const = default;
  };

  /// ("vrell", "0.10.6").
  static WriterVersion current();

  /// The version split at ".": three unsigned 32-bit decimal numbers (a missing one counts as 0;
  /// a leading "+" is accepted; a "-", a space or an empty part is not) and the fourth part as
  /// the tag (later parts are ignored). None when a number does not parse.
  std::optional<Semver> semver() const;
  /// Whether (major, minor, patch) of the writer is smaller than the given one; the tag plays no
  /// part. An unparsable version counts as old, with the warning "Invalid writer version: <v>"
  /// (target "vrell_table::format::manifest").
  bool older_than(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) const;

  bool operator==(const WriterVersion&) const = default;
};

/// The fragments of a version, shared by every holder of its manifest.
using FragmentList = std::shared_ptr<const std::vector<Fragment>>;

struct Manifest {
  using Proto = pb::Manifest;

  Schema schema;
  std::uint64_t version = 0;
  std::optional<WriterVersion> writer_version;
  FragmentList fragments;  ///< never null
  std::uint64_t version_aux_data = 0;
  std::optional<std::uint64_t> index_section;  ///< file position of the index section
  unsigned __int128 timestamp_nanos = 0;       ///< commit time since the Unix epoch; 0: not set
  std::optional<std::string> tag;
  std::uint64_t reader_feature_flags = 0;
  std::uint64_t writer_feature_flags = 0;
  std::uint32_t max_fragment_id = 0;            ///< largest fragment id ever used; 0: not recorded
  std::optional<std::string> transaction_file;  ///< file name in "_transactions"
  /// Running row offsets: entry i is the number of rows of fragments 0 .. i-1 (an unknown count
  /// counts 0); one more entry than fragments.
  std::vector<std::uint64_t> fragment_offsets;

  /// The first version of a table (also the schema-only block of data files): version 1, this
  /// engine's writer identity, everything else at its default. A null list counts as empty.
  static Manifest create(Schema schema, FragmentList fragments);
  /// The version after `previous`: its version + 1 and its max_fragment_id; everything else as
  /// create() sets it.
  static Manifest new_from_previous(const Manifest& previous, Schema schema,
                                    FragmentList fragments);

  /// The commit time as a UTC date and time; 1970-01-01T00:00:00Z when it is 0 or its seconds do
  /// not fit a signed 64-bit count.
  calendar::DateTime timestamp() const;
  /// The stored max_fragment_id when not 0, else the largest fragment id, else none.
  std::optional<std::uint64_t> effective_max_fragment_id() const;
  /// Raises max_fragment_id to the largest fragment id; it never decreases. Errors:
  /// InvalidInput for a fragment id above 4,294,967,295 (nothing changes then).
  [[nodiscard]] Result<void> update_max_fragment_id();

  /// The message; the schema as its flat field list (dictionary records included).
  pb::Manifest to_proto() const;
  /// Takes the message over. Errors: IO "Invalid deletion file type"; IO for a field list whose
  /// parent ids name no earlier field.
  [[nodiscard]] static Result<Manifest> from_proto(pb::Manifest message);

  /// The fields by name, in declared order.
  std::string debug() const;
};

/// The running row offsets of `fragments` (see Manifest::fragment_offsets).
std::vector<std::uint64_t> compute_fragment_offsets(const std::vector<Fragment>& fragments);

}  // namespace vrell_table::format::manifest
