// A writer the commit tests start as separate processes: it appends fragments to a dataset on
// the local file system, one commit each, the way the write path does (the data file first, then
// an Append prepared against the newest version), and logs every commit that succeeded.
//
//   vrell_commit_writer <dataset path> <name> <count> <log file>
//
// A count of 0 appends until the process is stopped. A commit that ends in CommitConflict
// after its retries is tried again as a new transaction on the newest version. Each log line,
// written whole with one write(2) after the commit returned, is "<data file> <version>".
// Exit status: 0 when all appends committed, 2 with the error on standard error otherwise.

#include <arrow/api.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vrell/dataset/builder.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/manifest.hpp"

namespace {

using vrell::dataset::Dataset;
using vrell_core::Result;
using vrell_table::format::fragment::Fragment;

Result<Dataset> open_latest(const std::string& path) {
  return vrell::dataset::builder::DatasetBuilder::from_uri(path).load();
}

// One data file of two rows of every column of the dataset's schema (a: int64, b: utf8,
// c: float64), named after the writer and the append.
Result<Fragment> write_fragment(const Dataset& ds, const std::string& name, long index) {
  VRELL_ASSIGN_OR_RETURN(const auto uuid, vrell_table::format::uuid::Uuid::new_v4());
  const std::string file = name + "-" + std::to_string(index) + "-" + uuid.to_string() + ".vrell";
  const auto& schema = ds.manifest->schema;
  VRELL_ASSIGN_OR_RETURN(auto writer,
                         vrell_file::writer::FileWriter::try_new(
                             *ds.object_store, ds.data_dir().known_child(file), schema, {},
                             std::make_unique<vrell_table::io::manifest::ManifestDescribing>()));
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  arrow::DoubleBuilder c;
  for (int row = 0; row < 2; ++row) {
    (void)a.Append(index * 10 + row);
    (void)b.Append(name);
    (void)c.Append(row);
  }
  auto batch = arrow::RecordBatch::Make(
      schema.to_arrow(), 2,
      {a.Finish().ValueOrDie(), b.Finish().ValueOrDie(), c.Finish().ValueOrDie()});
  VRELL_TRY(writer.write(std::vector{batch}));
  VRELL_TRY(writer.finish());
  Fragment f(0);
  f.add_file(file, schema);
  f.physical_rows = 2;
  return f;
}

// Commits the fragment, starting again on the newest version after a lost contest.
Result<std::uint64_t> append(const std::string& path, const Fragment& fragment) {
  namespace tx = vrell::dataset::transaction;
  while (true) {
    VRELL_ASSIGN_OR_RETURN(const Dataset ds, open_latest(path));
    const auto t = tx::Transaction::create(ds.manifest->version, tx::operation::Append{{fragment}},
                                           std::nullopt);
    auto committed =
        vrell::io::commit::commit_transaction(ds, *ds.object_store, *ds.commit_handler, t, {}, {});
    if (committed) return committed->version;
    if (committed.error().kind() != vrell_core::error::ErrorKind::CommitConflict) {
      return std::unexpected(std::move(committed).error());
    }
  }
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: vrell_commit_writer <dataset> <name> <count> <log>");
  const std::string path = argv[1];
  const std::string name = argv[2];
  const long count = std::stol(argv[3]);
  const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log < 0) return fail("cannot open the log");
  for (long i = 0; count == 0 || i < count; ++i) {
    auto ds = open_latest(path);
    if (!ds) return fail(ds.error().to_string());
    auto fragment = write_fragment(*ds, name, i);
    if (!fragment) return fail(fragment.error().to_string());
    auto version = append(path, *fragment);
    if (!version) return fail(version.error().to_string());
    const std::string line = fragment->files.front().path + " " + std::to_string(*version) + "\n";
    if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return fail("cannot write the log");
    }
  }
  ::close(log);
  return 0;
}
