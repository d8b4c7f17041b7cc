// Appends rows to a table of a database folder, for the tests that check another process sees
// them: test_writer <folder> <table> <first id> <rows>. Opens the table, or creates it with the
// application's schema (id, source_id, 384-float vector). Exit status 0 on success.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vrelldb/connection.hpp"
#include "vrelldb/testing/vectors.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <folder> <table> <first id> <rows>\n", argv[0]);
    return 2;
  }
  auto db = vrelldb::connection::connect(argv[1]).execute();
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().to_string().c_str());
    return 1;
  }
  auto table = db->open_table(argv[2]).execute();
  if (!table) {
    table = db->create_empty_table(argv[2], vrelldb::testing::vector_schema(384)).execute();
  }
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().to_string().c_str());
    return 1;
  }
  const auto batch = vrelldb::testing::vector_batch(std::atoll(argv[3]), std::atoll(argv[4]), 384);
  auto added = table->add(vrelldb::arrow::reader_of(batch->schema(), {batch})).execute();
  if (!added) {
    std::fprintf(stderr, "%s\n", added.error().to_string().c_str());
    return 1;
  }
  return 0;
}
