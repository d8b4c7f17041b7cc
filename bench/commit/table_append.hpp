#pragma once
// The whole append through the table interface at many fragments, beside one manifest write of
// that size.

#include <filesystem>

namespace bench::commit {

/// Prints the median Table::add, the median merge on "id" (as the application stores a slice) and
/// the median plain manifest write over `runs` appends on a fresh table under `root`, and checks
/// every side's results; ends the program on a failure.
void table_append_figures(const std::filesystem::path& root, int runs);

}  // namespace bench::commit
