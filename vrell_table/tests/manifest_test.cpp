// The manifest model: constructors, derived values, writer versions, commit times and the
// conversion to and from its message; UUIDs and the calendar it rests on.
#include "vrell_table/format/manifest.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/testing/log_capture.hpp"
#include "vrell_table/format/calendar.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::format::manifest {
namespace {

using testing::fragment;
using testing::fragments;
using vrell_core::error::ErrorKind;

// The 128-bit type carries into each product built with it, so the time cases below multiply
// without wrapping. 253'402'300'800 seconds is already about 2.5e20 nanoseconds, past the largest
// unsigned 64-bit value of about 1.8e19.
constexpr unsigned __int128 kBillion = 1'000'000'000;

TEST(ManifestTest, CreateIsVersionOneOfThisWriter) {
  const Manifest m = Manifest::create(testing::table_schema(), nullptr);
  EXPECT_EQ(m.version, 1u);
  // A null fragment list counts as no fragments. The starting 0 is still there, so the offsets
  // hold one entry more than the fragments.
  EXPECT_EQ(m.fragment_offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_FALSE(m.effective_max_fragment_id().has_value());
  EXPECT_EQ(m.writer_version, (WriterVersion{"vrell", "0.10.6"}));
  EXPECT_FALSE(m.index_section || m.tag || m.transaction_file);
  EXPECT_EQ(m.timestamp_nanos, 0u);
}

TEST(ManifestTest, NewFromPreviousCarriesOnlyVersionAndMaxFragmentId) {
  // The fields set below differ from a fresh manifest's values, so one carried over by mistake
  // shows up in the checks.
  Manifest previous = Manifest::create(testing::table_schema(), nullptr);
  previous.version = 7;
  previous.max_fragment_id = 12;
  previous.tag = "t";
  previous.index_section = 40;
  previous.timestamp_nanos = 5;
  previous.reader_feature_flags = previous.writer_feature_flags = 1;
  previous.writer_version = WriterVersion{"other", "1.0.0"};
  // Id 3 lies below the stored maximum of 12, and the maximum must survive. Taking the largest id
  // of the new list instead would let ids 4 to 12 be given out a second time.
  const auto list = fragments({fragment(3, 10)});
  const Manifest next = Manifest::new_from_previous(previous, testing::table_schema(), list);
  EXPECT_EQ(next.version, 8u);
  EXPECT_EQ(next.max_fragment_id, 12u);
  EXPECT_FALSE(next.tag || next.index_section);
  EXPECT_EQ(next.timestamp_nanos, 0u);
  EXPECT_EQ(next.reader_feature_flags + next.writer_feature_flags, 0u);
  EXPECT_EQ(next.writer_version, WriterVersion::current());
  EXPECT_EQ(next.fragments, list);  // shared, not copied
}

TEST(ManifestTest, FragmentOffsetsAddKnownRowCounts) {
  const auto m = Manifest::create({}, fragments({fragment(0, 10), fragment(1, std::nullopt),
                                                 fragment(2, 5), fragment(3, 100, 30)}));
  // The running sum adds 10, then 0 for the unknown count, then 5, then 100 - 30 = 70 rows that
  // are not deleted, which ends at 85.
  EXPECT_EQ(m.fragment_offsets, (std::vector<std::uint64_t>{0, 10, 10, 15, 85}));
}

TEST(ManifestTest, MaxFragmentIdIsStoredOrLargestAndNeverDecreases) {
  // The largest id sits in the middle, so taking the first or the last fragment's id would give 3
  // or 4 instead of 9.
  Manifest m = Manifest::create({}, fragments({fragment(3, 1), fragment(9, 1), fragment(4, 1)}));
  EXPECT_EQ(m.effective_max_fragment_id(), 9u);
  ASSERT_OK(m.update_max_fragment_id());
  EXPECT_EQ(m.max_fragment_id, 9u);
  // A stored value above the ids in the list, as after fragments were dropped, wins over them both
  // when read and when updated.
  m.max_fragment_id = 20;
  EXPECT_EQ(m.effective_max_fragment_id(), 20u);
  ASSERT_OK(m.update_max_fragment_id());
  EXPECT_EQ(m.max_fragment_id, 20u);
}

TEST(ManifestTest, FragmentIdsBeyond32BitsAreRefused) {
  // The id is 2^32, one more than 32 bits can hold. Cut to its low 32 bits it would become 0 and
  // pass unnoticed as a small id.
  Manifest m = Manifest::create({}, fragments({fragment(4294967296ull, 1)}));
  m.max_fragment_id = 3;
  EXPECT_ERROR_CODE(m.update_max_fragment_id(), ErrorKind::InvalidInput);
  // A refused update leaves the stored maximum as it was.
  EXPECT_EQ(m.max_fragment_id, 3u);
}

struct TimeCase {
  const char* name;
  // Nanoseconds since the Unix epoch, where 0 is also the value of a manifest without a commit
  // time.
  unsigned __int128 nanos;
  const char* text;
};

class ManifestTimestampTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ManifestTimestampTest, IsTheUtcDateTime) {
  Manifest m;
  m.timestamp_nanos = GetParam().nanos;
  EXPECT_EQ(m.timestamp().to_string(), GetParam().text);
}

// Whole seconds print no fraction, others print nine digits, and years past 9999 get a plus sign.
// One nanosecond before 946'684'800 seconds splits into second 946'684'799 and 999'999'999
// nanoseconds, the last instant of 1999. The largest signed 64-bit second count still converts;
// one second more no longer fits and gives the epoch instead of a wrapped date.
INSTANTIATE_TEST_SUITE_P(
    Times, ManifestTimestampTest,
    ::testing::Values(
        TimeCase{"NotSet", 0, "1970-01-01T00:00:00Z"},
        TimeCase{"QuarterSecond", 1'700'000'000'250'000'000ull, "2023-11-14T22:13:20.250000000Z"},
        TimeCase{"LeapDay", 951'782'400 * kBillion, "2000-02-29T00:00:00Z"},
        TimeCase{"LastNanosecondOf1999", 946'684'800 * kBillion - 1,
                 "1999-12-31T23:59:59.999999999Z"},
        TimeCase{"FarFuture", 253'402'300'800 * kBillion, "+10000-01-01T00:00:00Z"},
        TimeCase{"LargestSeconds",
                 static_cast<unsigned __int128>(9'223'372'036'854'775'807ll) * kBillion,
                 "+292277026596-12-04T15:30:07Z"},
        TimeCase{"SecondsPast64Bits",
                 static_cast<unsigned __int128>(9'223'372'036'854'775'807ll) * kBillion + kBillion,
                 "1970-01-01T00:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarTest, DaysToCivilOnBothSidesOfTheEpoch) {
  using calendar::CivilDate;
  EXPECT_EQ(calendar::days_to_civil(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(calendar::days_to_civil(-1), (CivilDate{1969, 12, 31}));
  // Day -719468 is the first of March in year 0, so the day before it tests the end of February in
  // a leap year. Years count through 0, with no jump from -1 to 1.
  EXPECT_EQ(calendar::days_to_civil(-719468), (CivilDate{0, 3, 1}));
  EXPECT_EQ(calendar::days_to_civil(-719469), (CivilDate{0, 2, 29}));  // year 0 is a leap year
  EXPECT_EQ(calendar::days_to_civil(47541), (CivilDate{2100, 3, 1}));  // 2100 is not one
  // Nanoseconds always count forward from the second, also before 1970: second -1 plus 5
  // nanoseconds is five nanoseconds into 23:59:59, not five before it.
  EXPECT_EQ(calendar::from_unix(-1, 5).to_string(), "1969-12-31T23:59:59.000000005Z");
  // One second before year 0 begins, which also shows the sign and four-digit padding of a
  // negative year.
  EXPECT_EQ(calendar::from_unix(-62'167'219'201, 0).to_string(), "-0001-12-31T23:59:59Z");
}

TEST(CalendarTest, AgreesWithTheStandardLibraryDayByDay) {
  // Samples every 37th day, about 43,000 dates over some 2,190 years on each side of 1970. The
  // range includes years before 0, and the step drifts through months and leap cycles instead of
  // landing on the same dates.
  for (std::int64_t day = -800'000; day <= 800'000; day += 37) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    const auto civil = calendar::days_to_civil(day);
    // A mismatch stops the loop and prints its day number, so one calendar error does not flood
    // the log.
    ASSERT_EQ(civil.year, static_cast<int>(ymd.year())) << day;
    ASSERT_EQ(civil.month, static_cast<unsigned>(ymd.month())) << day;
    ASSERT_EQ(civil.day, static_cast<unsigned>(ymd.day())) << day;
  }
}

struct SemverCase {
  const char* name;
  const char* version;
  // Empty when the text must be refused as a version.
  std::optional<WriterVersion::Semver> expected;
};

class WriterVersionTest : public ::testing::TestWithParam<SemverCase> {};

TEST_P(WriterVersionTest, Semver) {
  EXPECT_EQ((WriterVersion{"vrell", GetParam().version}.semver()), GetParam().expected);
}

using Semver = WriterVersion::Semver;

// Missing minor and patch numbers count as 0, but a part that is present must be a number: an
// empty one, a space or a trailing "-beta" refuses the whole text. The fourth part becomes the
// tag, and parts after it are dropped. 4294967295 is the largest number accepted; one more is
// refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Versions, WriterVersionTest,
    ::testing::Values(
        SemverCase{"Full", "0.10.6", Semver{0, 10, 6, std::nullopt}},
        SemverCase{"MissingPatch", "1.2", Semver{1, 2, 0, std::nullopt}},
        SemverCase{"OneNumber", "3", Semver{3, 0, 0, std::nullopt}},
        SemverCase{"TagIsTheFourthPartOnly", "1.2.3.rc1.x", Semver{1, 2, 3, "rc1"}},
        SemverCase{"PlusAccepted", "+1.+2.3", Semver{1, 2, 3, std::nullopt}},
        SemverCase{"DashInPatch", "0.10.6-beta", std::nullopt},
        SemverCase{"Empty", "", std::nullopt}, SemverCase{"EmptyPart", "1..3", std::nullopt},
        SemverCase{"Minus", "-1.0.0", std::nullopt}, SemverCase{"Space", "1. 2.3", std::nullopt},
        SemverCase{"Beyond32Bits", "4294967296.0.0", std::nullopt},
        SemverCase{"Largest", "4294967295.0.0", Semver{4294967295u, 0, 0, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterVersionTest, OlderThanComparesTheTriple) {
  auto older = [](const char* v) { return WriterVersion{"vrell", v}.older_than(0, 8, 15); };
  EXPECT_TRUE(older("0.8.14"));
  // A missing patch reads as 0, so this is 0.8.0, which comes before 0.8.15.
  EXPECT_TRUE(older("0.8"));
  EXPECT_FALSE(older("0.8.15"));
  // The tag takes no part in the comparison, so a tagged 0.8.15 equals the bound and is not older.
  EXPECT_FALSE(older("0.8.15.rc1"));
  EXPECT_FALSE(older("0.9.0"));
  // Numbers are compared, not text: as strings "10" would sort before "8" and make this version
  // look older.
  EXPECT_FALSE(older("0.10.6"));
}

TEST(WriterVersionTest, UnreadableVersionCountsAsOldWithAWarning) {
  // The capture is one shared instance, so lines logged earlier are thrown away first; otherwise
  // the count of one below could fail.
  auto& capture = platform::testing::LogCapture::instance();
  (void)capture.take();
  EXPECT_TRUE((WriterVersion{"vrell", "x.y"}.older_than(0, 0, 1)));
  const auto lines = capture.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, platform::log::Level::kWarn);
  EXPECT_EQ(lines[0].message, "Invalid writer version: x.y");
}

/// A manifest with every field set.
Manifest full_manifest() {
  auto f = fragment(5, 100, 30);
  // Bitmap must reach the message as 1, which the round-trip test checks.
  f.deletion_file->file_type = fragment::DeletionFileType::Bitmap;
  Manifest m = Manifest::create(testing::table_schema(), fragments({fragment(4, 10), f}));
  m.version = 3;
  m.version_aux_data = 2;
  // Zero is a real position here and must stay distinct from an absent section.
  m.index_section = 0;
  m.timestamp_nanos = 1'700'000'000'250'000'000ull;
  m.tag = "release";
  m.reader_feature_flags = m.writer_feature_flags = 1;
  m.max_fragment_id = 9;
  m.transaction_file = "2-abc.txn";
  return m;
}

// Both manifests need a fragment list, since the pointers are followed: after a round trip the
// lists are equal but separate objects. The debug text stands in for a field-by-field comparison
// of the rest.
void expect_same(const Manifest& a, const Manifest& b) {
  EXPECT_EQ(a.schema.debug(), b.schema.debug());
  EXPECT_EQ(*a.fragments, *b.fragments);
  EXPECT_EQ(a.debug(), b.debug());
}

TEST(ManifestProtoTest, EveryFieldRoundTrips) {
  const Manifest m = full_manifest();
  const pb::Manifest message = m.to_proto();
  // The nanosecond count divides into 1'700'000'000 whole seconds and a remainder of 250'000'000.
  EXPECT_EQ(message.timestamp, (pb::Timestamp{1'700'000'000, 250'000'000}));
  EXPECT_EQ(message.index_section, 0u);
  EXPECT_EQ(message.fragments[1].deletion_file->file_type, 1);
  // full_manifest sets no metadata itself; this entry comes with the fixture's schema.
  EXPECT_EQ(message.metadata.at("owner"), (std::vector<std::uint8_t>{'t'}));
  ASSERT_OK_AND_ASSIGN(const Manifest back, Manifest::from_proto(message));
  expect_same(back, m);
  // The second fragment adds 100 - 30 = 70 rows to the first one's 10.
  EXPECT_EQ(back.fragment_offsets, (std::vector<std::uint64_t>{0, 10, 80}));
}

TEST(ManifestProtoTest, AbsentAndEmptyValues) {
  Manifest m = Manifest::create({}, nullptr);
  // An empty tag or transaction file cannot be told from an absent one in the message, so both
  // come back unset.
  m.tag = "";
  m.transaction_file = "";
  m.writer_version.reset();
  const pb::Manifest message = m.to_proto();
  EXPECT_FALSE(message.timestamp.has_value());
  EXPECT_FALSE(message.index_section.has_value());
  EXPECT_FALSE(message.writer_version.has_value());
  ASSERT_OK_AND_ASSIGN(const Manifest back, Manifest::from_proto(message));
  EXPECT_FALSE(back.tag || back.transaction_file || back.writer_version || back.index_section);

  // A timestamp that is present but zero turns into the "not set" value, so writing the manifest
  // again drops it.
  pb::Manifest zero_time;
  zero_time.timestamp = pb::Timestamp{0, 0};
  ASSERT_OK_AND_ASSIGN(const Manifest from_zero, Manifest::from_proto(zero_time));
  EXPECT_EQ(from_zero.timestamp_nanos, 0u);
  EXPECT_FALSE(from_zero.to_proto().timestamp.has_value());
}

TEST(ManifestProtoTest, OneBadDeletionFileTypeFailsTheWholeManifest) {
  pb::Manifest message = full_manifest().to_proto();
  // The first fragment stays valid, yet no partial manifest comes back: the error of one fragment
  // becomes the result.
  message.fragments[1].deletion_file->file_type = 2;
  auto r = Manifest::from_proto(std::move(message));
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "Invalid deletion file type");
}

TEST(UuidTest, NewOnesAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    ASSERT_OK_AND_ASSIGN(const auto id, uuid::Uuid::new_v4());
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are
    // 10, leaving 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(uuid::Uuid::parse(text), id);
    seen.insert(text);
  }
  // The set drops repeats, so a smaller size would mean that two UUIDs were equal.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, TextAndProtobufForms) {
  // Parsing accepts capital digits, while the text form is lowercase.
  const auto id = uuid::Uuid::parse("67E55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(id->bytes()[0], 0x67);
  EXPECT_EQ(id->bytes()[15], 0xc8);
  // In order: empty, one digit short, a wrong separator, a hyphen moved by one place at the right
  // total length, and a letter that is no hex digit.
  for (const char* bad :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
        "67e5504-410b1-426f-9247-bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_FALSE(uuid::Uuid::parse(bad).has_value()) << bad;
  }
  ASSERT_OK_AND_ASSIGN(const auto back, uuid::Uuid::from_proto(id->to_proto()));
  EXPECT_EQ(back, *id);
  // A UUID is exactly 16 bytes; one fewer, one more and none at all give the same error.
  for (std::size_t size : {15u, 17u, 0u}) {
    auto r = uuid::Uuid::from_proto(pb::Uuid{std::vector<std::uint8_t>(size, 1)});
    EXPECT_ERROR_CODE(r, ErrorKind::IO);
    EXPECT_EQ(r.error().message(), "Protobuf UUID is malformed");
  }
}

}  // namespace
}  // namespace vrell_table::format::manifest
