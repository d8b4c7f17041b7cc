/*
 * Loads a text file of one hexadecimal number per line into a vector indexed by line number,
 * refusing the whole file at the first malformed line.
 */
#include "pdfglean/cid_collections.hpp"

#include <fstream>

namespace pdfglean::cid_collections {

Lookup<std::vector<uint32_t>> read_table(const std::filesystem::path& dir,
                                         std::string_view ordering) {
  std::filesystem::path file = dir / ("Adobe-" + std::string(ordering));
  std::ifstream in(file);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::vector<uint32_t> table;
  table.reserve(32768);
  std::string line;
  while (std::getline(in, line)) {
    // getline keeps the carriage return of a CRLF line ending, which would otherwise fail as a
    // digit.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    uint32_t value = 0;
    // Eight digits are the most that fit in 32 bits, so the shift below loses nothing.
    if (line.empty() || line.size() > 8)
      return std::unexpected("malformed line in " + file.string());
    for (char c : line) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return std::unexpected("malformed line in " + file.string());
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    // Code points past Unicode or in the surrogate range have no text.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0;
    // A line without usable text still adds its 0, since leaving it out would shift every later
    // CID.
    table.push_back(value);
  }
  return table;
}

}  // namespace pdfglean::cid_collections
