/*
 * Checks which levels and targets a Filter lets through, mostly with a table of directive strings.
 * Each FilterCase is parsed with a fallback of ERROR and above, and its probes are then asked one
 * by one through enabled. A further test covers the filter built without parsing.
 */
#include "platform/log/filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::log::Filter;
using platform::log::Level;

// One question to the filter and the answer expected.
struct Probe {
  Level level;
  const char* target;
  bool expected;
};

// The name becomes part of the test's name, so it has to be unique in the table and hold just
// letters, digits or underscores.
struct FilterCase {
  const char* name;
  const char* directives;
  std::vector<Probe> probes;
};

// GoogleTest finds this overload through the namespace of FilterCase and prints the name in place
// of the object's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// The fallback used by the console: ERROR and above everywhere.
Filter error_fallback() { return Filter::at_least(Level::kError); }

class FilterParse : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterParse, LetsThroughWhatTheDirectivesSelect) {
  const FilterCase& c = GetParam();
  // The fallback counts when the text yields no valid directive, as in the cases "Empty" and
  // "OnlyInvalidFallsBack".
  const Filter filter = Filter::parse(c.directives, error_fallback());
  for (const Probe& probe : c.probes) {
    EXPECT_EQ(filter.enabled(probe.level, probe.target), probe.expected)
        << "directives \"" << c.directives << "\", level " << platform::log::level_name(probe.level)
        << ", target " << probe.target;
  }
}

// In "MostSpecificTargetWins", nollo::chat::chat matches both "nollo" and "nollo::chat" and takes
// trace from the longer one. nollo::fileops takes warn from "nollo", and the bare "info" at the
// end does not loosen that; it applies to pdfweave::reader, which no target matches. In
// "InvalidDirectivesSkipped", the unknown levels and the empty target are passed over, while "
// nollo = info " counts in spite of its spaces.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterParse,
    ::testing::Values(
        FilterCase{"Empty", "", {{Level::kError, "nollo", true}, {Level::kWarn, "nollo", false}}},
        FilterCase{"LevelAlone",
                   "info",
                   {{Level::kInfo, "nodrin", true},
                    {Level::kInfo, "vrell_io::object_store", true},
                    {Level::kDebug, "nollo", false}}},
        FilterCase{"LevelNamesIgnoreCase",
                   "WaRn",
                   {{Level::kWarn, "x", true}, {Level::kInfo, "x", false}}},
        FilterCase{"TargetOnlyItsPrefix",
                   "nollo=debug",
                   {{Level::kDebug, "nollo", true},
                    {Level::kDebug, "nollo::chat::chat", true},
                    {Level::kTrace, "nollo", false},
                    {Level::kError, "nodrin", false}}},
        FilterCase{"MostSpecificTargetWins",
                   "nollo=warn,nollo::chat=trace,info",
                   {{Level::kTrace, "nollo::chat::chat", true},
                    {Level::kInfo, "nollo::fileops", false},
                    {Level::kWarn, "nollo::fileops", true},
                    {Level::kInfo, "pdfweave::reader", true}}},
        FilterCase{"OffSilencesATarget",
                   "debug,nodrin=off",
                   {{Level::kError, "nodrin", false}, {Level::kDebug, "nollo", true}}},
        FilterCase{"InvalidDirectivesSkipped",
                   "loud, nollo=shouting ,=info, nollo = info ",
                   {{Level::kInfo, "nollo::x", true}, {Level::kInfo, "other", false}}},
        FilterCase{"OnlyInvalidFallsBack",
                   "verbose,nollo=",
                   {{Level::kError, "anything", true}, {Level::kWarn, "anything", false}}},
        FilterCase{"LaterDirectiveForSameTargetWins",
                   "nollo=error,nollo=debug",
                   {{Level::kDebug, "nollo", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A default filter differs from parsing an empty text: no fallback comes in, so even ERROR is held
// back.
TEST(FilterParse, EmptyFilterLetsNothingThrough) {
  const Filter filter;
  EXPECT_TRUE(filter.empty());
  EXPECT_FALSE(filter.enabled(Level::kError, "nollo"));
}

}  // namespace
