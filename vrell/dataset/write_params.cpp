// Write parameters: names and debugging texts.

#include "vrell/dataset/write_params.hpp"

#include <fmt/format.h>

namespace vrell::dataset::write {

std::string_view write_mode_name(WriteMode mode) {
  switch (mode) {
    case WriteMode::Create:
      return "Create";
    case WriteMode::Append:
      return "Append";
    case WriteMode::Overwrite:
      return "Overwrite";
  }
  return "Create";
}

std::string WriteParams::debug() const {
  // The store parameters may carry credentials: only whether they are present is shown.
  return fmt::format(
      "WriteParams {{ max_rows_per_file: {}, max_rows_per_group: {}, max_bytes_per_file: {}, "
      "mode: {}, store_params: {}, progress: {}, commit_handler: {} }}",
      max_rows_per_file, max_rows_per_group, max_bytes_per_file, write_mode_name(mode),
      store_params ? "Some(..)" : "None", progress ? progress->debug() : "None",
      commit_handler ? "Some(" + commit_handler->debug() + ")" : "None");
}

}  // namespace vrell::dataset::write
