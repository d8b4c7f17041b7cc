// A dataset of the application's shape (int64 id, int64 source_id, 384-float vector), written
// with Dataset::write (Create) and read back whole through a scan, on the S3 protocol server on
// loopback beside the same on a local folder. Both sides write the same batches (made once,
// before either is timed) through the same call with default parameters, and read every value
// of every row, adding them up; the sums of both sides and of the batches written are checked
// equal. Figures: seconds per side for the write and the read, and S3 time over local time.
// The server writes to the same disk as the local side.
// Usage: bench_cloud_dataset [rows] [folder]   (default 1,000,000 rows and the system temp
// folder; everything made is deleted after)
#include <arrow/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/cloud/servers.hpp"
#include "bench/writer_rows.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::RowSums;
using bench::seconds_since;
using vrell::dataset::Dataset;

constexpr std::int64_t kBatchRows = 10'000;

struct Side {
  std::string uri;
  std::optional<vrell_io::object_store::ObjectStoreParams> params;
};

double write(const Side& side, const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  vrell::dataset::write::WriteParams params;
  params.store_params = side.params;
  const auto start = Clock::now();
  must(Dataset::write(must(arrow::RecordBatchReader::Make(batches, bench::writer_schema())),
                      side.uri, params));
  return seconds_since(start);
}

std::pair<double, RowSums> read(const Side& side) {
  const auto start = Clock::now();
  vrell::dataset::ReadParams read;
  if (side.params) read.store_options = *side.params;
  auto ds = std::make_shared<const Dataset>(must(
      vrell::dataset::builder::DatasetBuilder::from_uri(side.uri).with_read_params(read).load()));
  const vrell::dataset::scanner::Scanner scanner(ds);
  auto stream = must(scanner.try_into_stream());
  RowSums sums;
  while (auto item = stream->next()) sums.add(*must(std::move(*item)));
  return {seconds_since(start), sums};
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::stoll(argv[1]) : 1'000'000;
  const fs::path root = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                        fmt::format("bench_cloud_dataset_{}", ::getpid());
  fs::create_directories(root);
  auto s3 = bench::cloud::start_server(bench::cloud::ServerKind::kS3, root / "s3");

  std::mt19937 random(7);
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  RowSums written;
  for (std::int64_t first = 0; first < rows; first += kBatchRows) {
    batches.push_back(bench::writer_batch(first, std::min(kBatchRows, rows - first), random));
    written.add(*batches.back());
  }

  const Side local{(root / "local").string(), std::nullopt};
  vrell_io::object_store::ObjectStoreParams s3_params;
  s3_params.storage_options = bench::cloud::s3_options(*s3);
  const Side cloud{"s3://bucket/bench", s3_params};

  const double local_write = write(local, batches);
  const double cloud_write = write(cloud, batches);
  batches.clear();
  const auto [local_read, local_sums] = read(local);
  const auto [cloud_read, cloud_sums] = read(cloud);
  if (!(local_sums == written) || !(cloud_sums == written)) {
    std::fprintf(stderr, "check failed: the rows read back differ from the rows written\n");
    return 1;
  }

  fmt::print("{:>10} {:>10} {:>10} {:>7}\n", fmt::format("{} rows", rows), "local", "s3",
             "s3/local");
  fmt::print("{:>10} {:>8.2f} s {:>8.2f} s {:>7.2f}\n", "write", local_write, cloud_write,
             cloud_write / local_write);
  fmt::print("{:>10} {:>8.2f} s {:>8.2f} s {:>7.2f}\n", "read", local_read, cloud_read,
             cloud_read / local_read);
  s3.reset();
  fs::remove_all(root);
  return 0;
}
