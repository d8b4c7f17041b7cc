#pragma once
// Shared fixtures of the table-format tests: schemas, fragments, and a table location on the
// local file system or in memory with verbs to write, read, damage and list its files.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell_table::testing {

using vrell_core::datatypes::schema::Schema;
using vrell_io::client::Path;

/// The engine schema of an Arrow schema (ids 0, 1, ... in pre-order).
inline Schema schema_of(const arrow::Schema& arrow_schema) {
  auto s = Schema::from_arrow(arrow_schema);
  EXPECT_TRUE(s.has_value()) << platform::testing::describe_result(s);
  return s ? std::move(*s) : Schema();
}

/// id: int64 (not null), name: utf8, vec: fixed_size_list<float, 4>; metadata {"owner": "t"}.
inline Schema table_schema() {
  return schema_of(*arrow::schema(
      {arrow::field("id", arrow::int64(), /*nullable=*/false), arrow::field("name", arrow::utf8()),
       arrow::field("vec", arrow::fixed_size_list(arrow::float32(), 4))},
      arrow::key_value_metadata({"owner"}, {"t"})));
}

inline format::fragment::Fragment fragment(std::uint64_t id, std::optional<std::uint64_t> rows,
                                           std::optional<std::uint64_t> deleted = std::nullopt) {
  format::fragment::Fragment f(id);
  f.physical_rows = rows;
  f.files.emplace_back(std::to_string(id) + ".vrell", std::vector<std::int32_t>{0, 1, 2});
  if (deleted) {
    f.deletion_file =
        format::fragment::DeletionFile{1, 7, format::fragment::DeletionFileType::Array, *deleted};
  }
  return f;
}

inline format::manifest::FragmentList fragments(std::vector<format::fragment::Fragment> list) {
  return std::make_shared<const std::vector<format::fragment::Fragment>>(std::move(list));
}

/// Calls `check` with every strict prefix of `file` and with `file` with each byte flipped in
/// turn by the masks 0x01, 0x80 and 0xFF.
template <typename Check>
void for_each_damage(const std::vector<std::uint8_t>& file, Check&& check) {
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    check(std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> flipped = file;
      flipped[at] ^= mask;
      check(flipped);
    }
  }
}

enum class Backend { kLocal, kMemory };

inline std::string backend_name(Backend b) { return b == Backend::kLocal ? "Local" : "Memory"; }

/// A table location: a fresh folder on the local file system, or a fresh in-memory store.
struct TableLocation {
  explicit TableLocation(Backend backend) {
    auto opened = backend == Backend::kLocal
                      ? vrell_io::object_store::ObjectStore::from_uri(dir.path().string() + "/t")
                      : vrell_io::object_store::ObjectStore::from_uri("memory:///t");
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    store = std::move(opened->first);
    base = std::move(opened->second);
  }

  /// base joined with a relative text such as "_versions/1.manifest".
  Path at(std::string_view relative) const { return base.join(Path::from_text(relative).value()); }

  void write(const Path& path, const std::vector<std::uint8_t>& bytes) const {
    ASSERT_TRUE(store.inner->put(path, arrow::Buffer::FromVector(bytes)));
  }
  void write(std::string_view relative, std::string_view text) const {
    write(at(relative), std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  std::vector<std::uint8_t> read(const Path& path) const {
    auto got = store.inner->get(path);
    EXPECT_TRUE(got.has_value());
    if (!got) return {};
    return {got->bytes->data(), got->bytes->data() + got->bytes->size()};
  }

  /// The names of the objects at any depth below `relative`, relative to it, sorted.
  std::vector<std::string> listing(std::string_view relative) const {
    const Path dir = at(relative);
    std::vector<std::string> names;
    auto items = store.inner->list(dir);
    while (auto item = items->next()) {
      if (!item->has_value()) continue;
      std::string full = (*item)->location.to_string();
      names.push_back(full.substr(dir.to_string().size() + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::testing::TempDir dir;
  vrell_io::object_store::ObjectStore store;
  Path base;
};

/// A store that records the operations made on it ("head a/b", "get_range a/b 0..10", ...) and
/// fails the ones named in `fail` with a generic error, forwarding everything else.
class RecordingStore final : public vrell_io::client::Store {
 public:
  using ClientError = vrell_io::client::ClientError;
  template <typename T>
  using R = vrell_io::client::Result<T>;

  explicit RecordingStore(vrell_io::client::StorePtr inner) : inner_(std::move(inner)) {}

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  /// Operation names ("rename", "put_multipart", ...) that fail from now on.
  void fail(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(names);
  }

  std::string display() const override { return "Recording"; }
  std::string debug() const override { return "Recording"; }
  R<void> put_opts(const Path& p, vrell_io::client::Bytes b,
                   const vrell_io::client::PutOptions& o) override {
    if (!note("put", p.to_string())) return refused();
    return inner_->put_opts(p, std::move(b), o);
  }
  R<vrell_io::client::MultipartUpload> put_multipart(const Path& p) override {
    if (!note("put_multipart", p.to_string())) return std::unexpected(refused().error());
    return inner_->put_multipart(p);
  }
  R<void> abort_multipart(const Path& p, const std::string& id) override {
    return inner_->abort_multipart(p, id);
  }
  R<vrell_io::client::GetResult> get_opts(const Path& p,
                                          const vrell_io::client::GetOptions& o) override {
    if (!note("get", p.to_string())) return std::unexpected(refused().error());
    return inner_->get_opts(p, o);
  }
  R<vrell_io::client::Bytes> get_range(const Path& p, vrell_io::client::Range r) override {
    if (!note("get_range", p.to_string() + " " + r.debug())) {
      return std::unexpected(refused().error());
    }
    return inner_->get_range(p, r);
  }
  R<vrell_io::client::ObjectMeta> head(const Path& p) override {
    if (!note("head", p.to_string())) return std::unexpected(refused().error());
    return inner_->head(p);
  }
  R<void> delete_object(const Path& p) override {
    if (!note("delete", p.to_string())) return refused();
    return inner_->delete_object(p);
  }
  vrell_io::client::MetaStream list(const std::optional<Path>& prefix) override {
    (void)note("list", prefix ? prefix->to_string() : "");
    return inner_->list(prefix);
  }
  R<vrell_io::client::ListResult> list_with_delimiter(const std::optional<Path>& prefix) override {
    if (!note("list_with_delimiter", prefix ? prefix->to_string() : "")) {
      return std::unexpected(refused().error());
    }
    return inner_->list_with_delimiter(prefix);
  }
  R<void> copy(const Path& from, const Path& to) override {
    if (!note("copy", from.to_string() + " " + to.to_string())) return refused();
    return inner_->copy(from, to);
  }
  R<void> rename(const Path& from, const Path& to) override {
    if (!note("rename", from.to_string() + " " + to.to_string())) return refused();
    return inner_->rename(from, to);
  }
  R<void> copy_if_not_exists(const Path& from, const Path& to) override {
    if (!note("copy_if_not_exists", from.to_string() + " " + to.to_string())) return refused();
    return inner_->copy_if_not_exists(from, to);
  }
  R<void> rename_if_not_exists(const Path& from, const Path& to) override {
    if (!note("rename_if_not_exists", from.to_string() + " " + to.to_string())) return refused();
    return inner_->rename_if_not_exists(from, to);
  }

 private:
  /// Records the call; false when it must fail.
  bool note(const std::string& name, const std::string& detail) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name + " " + detail);
    return std::find(fail_.begin(), fail_.end(), name) == fail_.end();
  }
  static R<void> refused() {
    return std::unexpected(ClientError::generic("Recording", "injected failure"));
  }

  vrell_io::client::StorePtr inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> fail_;
};

/// A facade over a recording store in front of a fresh in-memory store, and its table path "t".
struct RecordedTable {
  RecordedTable()
      : recording(std::make_shared<RecordingStore>(std::make_shared<vrell_io::client::InMemory>())),
        store(vrell_io::object_store::ObjectStore::from_store(
                  recording, *vrell_io::url::parse("memory:///t"), std::nullopt, nullptr)
                  .value()),
        base(store.base_path) {}

  std::shared_ptr<RecordingStore> recording;
  vrell_io::object_store::ObjectStore store;
  Path base;
};

}  // namespace vrell_table::testing
