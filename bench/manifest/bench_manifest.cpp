// Manifest benchmarks, printed as figures (best of the runs, same process for both sides):
//   1. encoding and decoding a manifest of 10,000 fragments with the engine's wire codec beside
//      the code libprotobuf generates for the same messages (ratio = ours / libprotobuf; goal:
//      at most 1); both sides produce and accept the same bytes, which is checked;
//   2. read_manifest of that manifest's file beside a plain pread of the file's bytes (the
//      difference is the footer checks, the decode and the conversion to the model).
// Usage: bench_manifest [fragments] [folder]   (default 10000 and the system temp folder)
#include <arrow/api.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench_manifest.pb.h"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/manifest.hpp"

namespace {

namespace fs = std::filesystem;
namespace pb = vrell_table::format::pb;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::manifest::Manifest;

// Applies to both sides of each comparison, so neither gets more chances than the other at a fast
// run.
constexpr int kRuns = 15;

/// The best wall time of `kRuns` calls.
double best_of(const std::function<void()>& run) {
  // Far above the time of a real run, so the first run replaces it. Keeping the minimum drops the
  // runs that other work on the machine slowed down.
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Counting the vector as one field and `meta` together with its two children gives seven fields,
// as many as the ids 0 to 6 that `big_manifest` spreads over the two files of a fragment. Change
// the two together.
vrell_core::datatypes::schema::Schema table_schema() {
  arrow::FieldVector fields = {
      arrow::field("id", arrow::int64(), false), arrow::field("source_id", arrow::int64(), false),
      arrow::field("vector", arrow::fixed_size_list(arrow::float32(), 384)),
      arrow::field("text", arrow::utf8()),
      arrow::field("meta", arrow::struct_({arrow::field("page", arrow::int32()),
                                           arrow::field("title", arrow::utf8())}))};
  return must(vrell_core::datatypes::schema::Schema::from_arrow(
      *arrow::schema(fields, arrow::key_value_metadata({"owner", "kind"}, {"bench", "chunks"}))));
}

// Fragment ids are the indexes 0 to count - 1. The file names hold fresh random UUIDs, so two runs
// of the benchmark encode different bytes, while both codecs within one run work on the same
// manifest.
Manifest big_manifest(std::size_t count) {
  auto list = std::make_shared<std::vector<Fragment>>();
  list->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Fragment f(i);
    f.files.emplace_back(must(vrell_table::format::uuid::Uuid::new_v4()).to_string() + ".vrell",
                         std::vector<std::int32_t>{0, 1, 2, 3});
    f.files.emplace_back(must(vrell_table::format::uuid::Uuid::new_v4()).to_string() + ".vrell",
                         std::vector<std::int32_t>{4, 5, 6});
    f.physical_rows = 1000 + i;
    // Every third fragment, starting with the first, has a deletion file, so the codecs meet the
    // optional message both present and absent: 3,334 times present in 10,000 fragments. The last
    // value cycles through 1 to 100; fragment 102 gets 3.
    if (i % 3 == 0) {
      f.deletion_file = vrell_table::format::fragment::DeletionFile{
          7, i * 31, vrell_table::format::fragment::DeletionFileType::Array, i % 100 + 1};
    }
    list->push_back(std::move(f));
  }
  Manifest m = Manifest::create(table_schema(), std::move(list));
  m.version = 12;
  // This is 1,700,000,000 whole seconds and 250,000,000 nanoseconds, so neither part of the time
  // is zero.
  m.timestamp_nanos = 1'700'000'000'250'000'000ull;
  m.tag = "nightly";
  m.transaction_file = "11-" + must(vrell_table::format::uuid::Uuid::new_v4()).to_string() + ".txn";
  // Comes after the fragment list is in place; with the default count the highest id is 9,999.
  must(m.update_max_fragment_id());
  return m;
}

// Built from the iterator range, so zero bytes inside the data are kept and the length stays the
// same.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

/// The same manifest as libprotobuf's generated message.
bench_manifest::Manifest to_generated(const pb::Manifest& m) {
  // Copies member by member. A value missed here would leave the two messages unequal, and
  // `check_agreement` would then end the program before a figure is printed.
  bench_manifest::Manifest out;
  for (const auto& f : m.fields) {
    auto* g = out.add_fields();
    g->set_type(f.type);
    g->set_name(f.name);
    g->set_id(f.id);
    g->set_parent_id(f.parent_id);
    g->set_logical_type(f.logical_type);
    g->set_nullable(f.nullable);
    g->set_encoding(f.encoding);
    // The `mutable_` calls mark a submessage as present even when its values are zero, so they are
    // made only when our side has one. Otherwise an empty submessage would be encoded here and not
    // there.
    if (f.dictionary) {
      g->mutable_dictionary()->set_offset(f.dictionary->offset);
      g->mutable_dictionary()->set_length(f.dictionary->length);
    }
    g->set_extension_name(f.extension_name);
    for (const auto& [k, v] : f.metadata) (*g->mutable_metadata())[k] = bytes_text(v);
  }
  for (const auto& f : m.fragments) {
    auto* g = out.add_fragments();
    g->set_id(f.id);
    for (const auto& file : f.files) {
      auto* d = g->add_files();
      d->set_path(file.path);
      for (std::int32_t id : file.fields) d->add_fields(id);
    }
    if (f.deletion_file) {
      auto* d = g->mutable_deletion_file();
      d->set_file_type(f.deletion_file->file_type);
      d->set_read_version(f.deletion_file->read_version);
      d->set_id(f.deletion_file->id);
      d->set_num_deleted_rows(f.deletion_file->num_deleted_rows);
    }
    g->set_physical_rows(f.physical_rows);
  }
  out.set_version(m.version);
  out.set_version_aux_data(m.version_aux_data);
  for (const auto& [k, v] : m.metadata) (*out.mutable_metadata())[k] = bytes_text(v);
  // Set only when present, because an optional value that is set to zero is still written out.
  if (m.index_section) out.set_index_section(*m.index_section);
  if (m.timestamp) {
    out.mutable_timestamp()->set_seconds(m.timestamp->seconds);
    out.mutable_timestamp()->set_nanos(m.timestamp->nanos);
  }
  out.set_tag(m.tag);
  out.set_reader_feature_flags(m.reader_feature_flags);
  out.set_writer_feature_flags(m.writer_feature_flags);
  out.set_max_fragment_id(m.max_fragment_id);
  out.set_transaction_file(m.transaction_file);
  if (m.writer_version) {
    out.mutable_writer_version()->set_library(m.writer_version->library);
    out.mutable_writer_version()->set_version(m.writer_version->version);
  }
  return out;
}

// Used for comparing only. The timed encoding in `codec_figures` does without the fixed map order.
std::string deterministic(const bench_manifest::Manifest& m) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Must be set before serializing. Protobuf map entries otherwise come out in no fixed order, and
  // equal messages could give different bytes.
  coded.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&coded);
  // Gives the unused end of the stream's buffer back, so that `out` holds just the encoded bytes
  // when it is returned.
  coded.Trim();
  return out;
}

/// Both codecs give the same bytes for the message and read each other's bytes back.
void check_agreement(const pb::Manifest& ours, const bench_manifest::Manifest& theirs) {
  const auto our_bytes = vrell_core::proto::encode(ours);
  const std::string their_bytes = deterministic(theirs);
  // Compares whole contents, not only lengths: two encodings of the same size with fields in
  // another order also count as different.
  if (bytes_text(our_bytes) != their_bytes) {
    std::fprintf(stderr, "error: the two encodings differ (%zu and %zu bytes)\n", our_bytes.size(),
                 their_bytes.size());
    std::exit(1);
  }
  bench_manifest::Manifest parsed;
  // The span only views `their_bytes`, which outlives the call.
  const auto back = vrell_core::proto::decode<pb::Manifest>(
      std::span(reinterpret_cast<const std::uint8_t*>(their_bytes.data()), their_bytes.size()));
  // The generated message has no equality operator, so the parsed one is encoded again and its
  // bytes are compared. `back` is tested before it is dereferenced; the order of these conditions
  // matters.
  if (!parsed.ParseFromArray(our_bytes.data(), static_cast<int>(our_bytes.size())) ||
      deterministic(parsed) != their_bytes || !back || *back != ours) {
    std::fprintf(stderr, "error: a codec does not read the other's bytes back\n");
    std::exit(1);
  }
}

void codec_figures(const pb::Manifest& ours, const bench_manifest::Manifest& theirs) {
  // Collects a size from each run, so the compiler cannot drop the work as unused; the test at the
  // end uses the sum.
  std::size_t sink = 0;
  const double our_encode = best_of([&] { sink += vrell_core::proto::encode(ours).size(); });
  const double their_encode = best_of([&] {
    std::string out;
    theirs.SerializeToString(&out);
    sink += out.size();
  });
  // Encoded once, outside the timed calls, so both decoders read the same buffer and no encoding
  // time enters their figures.
  const auto bytes = vrell_core::proto::encode(ours);
  const double our_decode = best_of([&] {
    auto m = vrell_core::proto::decode<pb::Manifest>(bytes);
    // Relies on `check_agreement` having run first: it has already decoded these same bytes with
    // success.
    sink += m->fragments.size();
  });
  const double their_decode = best_of([&] {
    // A new message for each run, so allocating and freeing its parts is timed, as it is for our
    // decoder's result.
    bench_manifest::Manifest m;
    if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::exit(1);
    sink += static_cast<std::size_t>(m.fragments_size());
  });
  fmt::print("manifest message: {} fragments, {} bytes\n", ours.fragments.size(), bytes.size());
  // Times are turned from seconds into milliseconds. With 2 ms for ours and 2.5 ms for libprotobuf
  // the ratio prints as 0.80, which meets the goal.
  fmt::print("  encode: ours {:.3f} ms, libprotobuf {:.3f} ms, ratio {:.2f} (goal <= 1)\n",
             our_encode * 1e3, their_encode * 1e3, our_encode / their_encode);
  fmt::print("  decode: ours {:.3f} ms, libprotobuf {:.3f} ms, ratio {:.2f} (goal <= 1)\n",
             our_decode * 1e3, their_decode * 1e3, our_decode / their_decode);
  if (sink == 0) std::exit(1);
}

/// The file's bytes with one open, one fstat and preads.
std::size_t pread_all(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::exit(1);
  struct stat st {};
  if (::fstat(fd, &st) != 0) std::exit(1);
  // The vector is filled with zeros before the read, and that cost is part of the plain figure.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // `pread` may return fewer bytes than asked for. If 60 of 100 bytes arrive, the next call asks
  // for 40 at offset 60. An empty file skips the loop.
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
    // Zero here means the file ended before the size that `fstat` gave, so it counts as a failure
    // like an error does, and the loop cannot spin forever.
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return buffer.size();
}

void file_figures(Manifest manifest, const fs::path& folder) {
  const fs::path dir = folder / "bench-manifest";
  fs::create_directories(dir);
  auto [store, base] = must(vrell_io::object_store::ObjectStore::from_path(dir.string()));
  const auto path = base.known_child("12.manifest");
  // Taken from the manifest in memory, to be compared with what the timed reads return.
  const std::size_t fragments = manifest.fragments->size();
  must(vrell_table::io::manifest::write_manifest_file(*store.inner, manifest, std::nullopt, path));
  // The same file as `path`, named for the file system calls that go around the object store.
  const fs::path file = dir / "12.manifest";
  const std::size_t size = fs::file_size(file);
  std::size_t read_fragments = 0;
  std::size_t read_bytes = 0;
  // The file was written just before, and the best run counts, so the figures mostly show reads
  // from the page cache, not from the disk.
  const double ours = best_of([&] {
    read_fragments = must(vrell_table::io::manifest::read_manifest(store, path)).fragments->size();
  });
  const double plain = best_of([&] { read_bytes = pread_all(file); });
  // Removed before the comparison, so the folder is gone even when the check below ends the
  // program.
  fs::remove_all(dir);
  if (read_fragments != fragments || read_bytes != size) {
    std::fprintf(stderr, "error: the reads disagree with the file\n");
    std::exit(1);
  }
  fmt::print("manifest file: {} bytes\n", size);
  fmt::print("  read_manifest {:.3f} ms, pread of the bytes {:.3f} ms, ratio {:.2f}\n", ours * 1e3,
             plain * 1e3, ours / plain);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  Manifest manifest = big_manifest(count);
  // Converted once, before the manifest is moved away below; both codec sides start from this one
  // message.
  const pb::Manifest ours = manifest.to_proto();
  const bench_manifest::Manifest theirs = to_generated(ours);
  // Goes before the figures, since a ratio between codecs that produce different bytes would mean
  // nothing.
  check_agreement(ours, theirs);
  codec_figures(ours, theirs);
  file_figures(std::move(manifest), folder);
  return 0;
}
