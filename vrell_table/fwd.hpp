#pragma once
// Forward declarations of vrell_table's main types.

namespace vrell_table::format::pb {
struct Manifest;
struct IndexSection;
struct Transaction;
}  // namespace vrell_table::format::pb

namespace vrell_table::format::fragment {
struct Fragment;
struct DataFile;
struct DeletionFile;
}  // namespace vrell_table::format::fragment

namespace vrell_table::format::manifest {
struct Manifest;
struct WriterVersion;
}  // namespace vrell_table::format::manifest

namespace vrell_table::format::index {
struct Index;
}  // namespace vrell_table::format::index

namespace vrell_table::format::uuid {
class Uuid;
}  // namespace vrell_table::format::uuid

namespace vrell_table::io::commit {
class CommitHandler;
class CommitError;
}  // namespace vrell_table::io::commit
