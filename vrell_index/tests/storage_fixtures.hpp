#pragma once
// Small data files in a memory store for the partition-layout and PQ-storage tests: a writer
// whose file describes its own schema, the reader of a finished file, and the file's bytes.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_table/format/self_describing.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell_index::testing {

class MemoryFiles {
 public:
  MemoryFiles()
      : store_(vrell_io::object_store::ObjectStore::from_uri("memory:///").value().first) {}

  /// Writes `name` with `schema`; `fill` writes batches, messages and metadata before finish.
  vrell_core::Result<void> write(
      const std::string& name, const std::shared_ptr<arrow::Schema>& schema,
      const std::function<vrell_core::Result<void>(vrell_file::writer::FileWriter&)>& fill) {
    VRELL_ASSIGN_OR_RETURN(auto engine_schema,
                           vrell_core::datatypes::schema::Schema::from_arrow(*schema));
    VRELL_ASSIGN_OR_RETURN(auto writer,
                           vrell_file::writer::FileWriter::try_new(
                               store_, path(name), std::move(engine_schema), {},
                               std::make_unique<vrell_table::io::manifest::ManifestDescribing>()));
    VRELL_TRY(fill(writer));
    VRELL_TRY(writer.finish());
    return {};
  }

  vrell_core::Result<vrell_file::reader::FileReader> open(const std::string& name) const {
    return vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described(
        store_, path(name), nullptr);
  }

  std::vector<std::uint8_t> bytes(const std::string& name) const {
    const auto reader = store_.open(path(name)).value();
    const auto buffer = reader->get_range(0, reader->size().value()).value();
    return {buffer->data(), buffer->data() + buffer->size()};
  }

  /// Stores `bytes` as `name`, as they are.
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto sink = store_.create(path(name)).value();
    ASSERT_OK(vrell_io::traits::write_all(*sink, bytes));
    ASSERT_TRUE(sink->shutdown().has_value());
  }

  static vrell_io::client::Path path(const std::string& name) {
    return vrell_io::client::Path::parse("files/" + name).value();
  }

 private:
  vrell_io::object_store::ObjectStore store_;
};

}  // namespace vrell_index::testing
