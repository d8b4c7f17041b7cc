// The fragment writer: groups of rows into data files, rolled over by the row and byte limits.

#include "vrell/dataset/write_fragments.hpp"

#include <fmt/format.h>

#include <cassert>
#include <optional>
#include <string_view>

#include "platform/log/log.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell_query/chunker.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset::write {

using vrell_core::Error;
using vrell_file::writer::FileWriter;

namespace {

constexpr std::string_view kTarget = "vrell::dataset::write";

Result<void> require_at_least_one(std::string_view name, std::uint64_t value) {
  if (value >= 1) return {};
  return std::unexpected(
      Error::invalid_input(fmt::format("{} must be at least 1, got {}", name, value)));
}

/// The open data file of a write and the rows written to it so far.
struct OpenFile {
  FileWriter writer;
  std::uint64_t rows = 0;
};

/// A storage error of a data file's writer, naming the file (a full disk says which write).
template <typename T>
Result<T> naming(const std::string& name, Result<T> result) {
  if (result || result.error().kind() != vrell_core::error::ErrorKind::IO) return result;
  return std::unexpected(Error::io(fmt::format("writing {}: {}", name, result.error().message())));
}

/// One write's state: the limits, the observer, the fragments begun so far and the open file.
class FragmentWrite {
 public:
  FragmentWrite(ObjectStorePtr store, WriterGenerator generator, Path base_dir,
                const WriteParams& params)
      : store_(std::move(store)),
        generator_(std::move(generator)),
        base_dir_(std::move(base_dir)),
        params_(params) {}

  /// Writes one group of rows as one file batch, beginning a file first when none is open and
  /// closing it afterwards when it reached a limit.
  Result<void> write_group(const vrell_query::chunker::Group& group) {
    if (!open_) {
      VRELL_TRY(begin_file());
    }
    VRELL_TRY(naming(open_name(), open_->writer.write(group)));
    for (const auto& batch : group) open_->rows += static_cast<std::uint64_t>(batch->num_rows());
    VRELL_ASSIGN_OR_RETURN(const bool full, naming(open_name(), reached_limit()));
    if (full) {
      VRELL_TRY(close_file(/*report=*/true));
    }
    return {};
  }

  /// Finishes the file left open by the end of the input, without telling the observer.
  Result<std::vector<Fragment>> finish() && {
    if (open_) {
      VRELL_TRY(close_file(/*report=*/false));
    }
    return std::move(fragments_);
  }

  /// Drops the open file unfinished and deletes the finished ones: a failed write leaves none.
  void abandon(const vrell_io::object_store::ObjectStore& store) {
    if (open_) {
      open_.reset();  // an unfinished file is not published
      fragments_.pop_back();
    }
    remove_data_files(store, base_dir_, fragments_);
    fragments_.clear();
  }

 private:
  Path open_path() const {
    return base_dir_.known_child("data").known_child(fragments_.back().files.front().path);
  }
  std::string open_name() const { return store_->display_path(open_path()); }

  Result<void> begin_file() {
    VRELL_ASSIGN_OR_RETURN(auto made, generator_.new_writer());
    // The observer sees the file before any row reaches it; a refusal abandons it empty.
    VRELL_TRY(params_.progress->begin(made.second, made.first.multipart_id()));
    open_.emplace(OpenFile{std::move(made.first), 0});
    fragments_.push_back(std::move(made.second));
    return {};
  }

  // The row test first; the byte test (the writer's running position, no storage access) only
  // when the rows did not already close the file.
  Result<bool> reached_limit() {
    if (open_->rows >= params_.max_rows_per_file) return true;
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t bytes, open_->writer.tell());
    return bytes >= params_.max_bytes_per_file;
  }

  Result<void> close_file(bool report) {
    OpenFile file = std::move(*open_);
    open_.reset();
    // A file is begun only for a group it then holds, so it is never finished empty.
    assert(file.rows > 0);
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, naming(open_name(), file.writer.finish()));
    if (report) {
      VRELL_TRY(params_.progress->complete(fragments_.back()));
    }
    fragments_.back().physical_rows = rows;
    return {};
  }

  ObjectStorePtr store_;
  WriterGenerator generator_;
  Path base_dir_;
  const WriteParams& params_;
  std::optional<OpenFile> open_;
  std::vector<Fragment> fragments_;
};

}  // namespace

WriterGenerator::WriterGenerator(ObjectStorePtr object_store, Path base_dir, Schema schema)
    : object_store_(std::move(object_store)),
      base_dir_(std::move(base_dir)),
      schema_(std::move(schema)) {}

Result<std::pair<FileWriter, Fragment>> WriterGenerator::new_writer() const {
  const std::string name = transaction::fresh_uuid().to_string() + ".vrell";
  Fragment fragment(0);
  fragment.add_file(name, schema_);
  const Path path = base_dir_.known_child("data").known_child(name);
  // No option names fields: statistics are collected for every field that supports them.
  VRELL_ASSIGN_OR_RETURN(
      FileWriter writer,
      FileWriter::try_new(*object_store_, path, schema_, {},
                          std::make_unique<vrell_table::io::manifest::ManifestDescribing>()));
  return std::pair{std::move(writer), std::move(fragment)};
}

Result<std::vector<Fragment>> write_fragments_internal(ObjectStorePtr object_store,
                                                       const Path& base_dir, const Schema& schema,
                                                       platform::query::BoxedStream data,
                                                       WriteParams params) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "write_fragments_internal");
  // A group size of 0 would read nothing and quietly write nothing: refused before any read.
  VRELL_TRY(require_at_least_one("max_rows_per_file", params.max_rows_per_file));
  VRELL_TRY(require_at_least_one("max_rows_per_group", params.max_rows_per_group));
  params.max_rows_per_group = std::min(params.max_rows_per_group, params.max_rows_per_file);
  if (!params.progress) params.progress = std::make_shared<progress::NoopFragmentWriteProgress>();

  auto groups = vrell_query::chunker::chunk_stream(
      std::move(data), static_cast<std::size_t>(params.max_rows_per_group));
  const ObjectStorePtr store = object_store;
  FragmentWrite write(store, WriterGenerator(std::move(object_store), base_dir, schema), base_dir,
                      params);
  auto written = [&]() -> Result<std::vector<Fragment>> {
    while (auto group = groups->next()) {
      if (!group->has_value()) return std::unexpected(std::move(*group).error());
      VRELL_TRY(write.write_group(**group));
    }
    return std::move(write).finish();
  }();
  if (!written) write.abandon(*store);
  return written;
}

void remove_data_files(const vrell_io::object_store::ObjectStore& store, const Path& base_dir,
                       const std::vector<Fragment>& fragments) {
  const Path data = base_dir.known_child("data");
  for (const Fragment& f : fragments) {
    for (const auto& file : f.files) {
      auto path = data.child(file.path);
      if (!path) continue;
      auto removed = store.inner->delete_object(*path);
      if (!removed && !removed.error().is_not_found()) {
        ZORV_WARN(kTarget, "could not remove {}, written by a change that committed nothing: {}",
                  path->to_string(), removed.error().to_string());
      }
    }
  }
}

}  // namespace vrell::dataset::write
