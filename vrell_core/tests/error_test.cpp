/*
 * Pins down the error type: the text, debug form, source and location of each kind, and the
 * conversions that build errors from OS codes, exceptions and other types. Later tests follow an
 * error through the early-return macros, the context helpers that box a failure as the source of a
 * new error, and the cloneable wrappers, whose copies turn into Cloned errors. Besides its kind an
 * error carries a condition, which must survive copying and stay out of the printed text. Several
 * tests compare recorded locations with __LINE__, so their statements must stay on adjacent lines.
 */
#include "vrell_core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include "platform/testing/assert.hpp"
#include "vrell_core/cloneable.hpp"
#include "vrell_core/result.hpp"

namespace vrell_core::error {
namespace {

// A fixed location, so that the expected texts can end in a literal "f.cpp:12:5" and need no
// knowledge of this source file.
const Location kAt{"f.cpp", 12, 5};

BoxedError msg(const char* text) { return BoxedError::message(text); }

// The name serves three times: as the test's name, as the expected kind_name and as the tail of
// the description. has_source tells whether source() must be non-null.
struct KindCase {
  const char* name;
  std::function<Error()> make;
  ErrorKind kind;
  std::string text;
  bool has_source;
};

class ErrorKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ErrorKinds, PrintTheirFixedTextWithTheLocation) {
  // The error is built inside the test from the stored function, so a case holds a recipe and not
  // an Error.
  const Error e = GetParam().make();
  EXPECT_EQ(e.kind(), GetParam().kind);
  EXPECT_EQ(e.to_string(), GetParam().text);
  EXPECT_EQ(e.description(), "Error :: " + std::string(GetParam().name));
  EXPECT_EQ(e.source() != nullptr, GetParam().has_source);
  EXPECT_EQ(kind_name(e.kind()), GetParam().name);
}

// Held as a std::string so that the Internal case can join it to its surrounding text with +.
const std::string kUrl(kIssueTrackerUrl);

// Five kinds expose a source: InvalidInput, DatasetNotFound, CorruptFile, NotSupported and
// CommitConflict. The others expect null, even Wrapped, which does hold an inner error.
// InvalidTableLocation and Stop take no location, so their texts end without one. SchemaMismatch
// alone writes the word "location:" before its position.
INSTANTIATE_TEST_SUITE_P(
    AllNineteen, ErrorKinds,
    ::testing::Values(
        KindCase{"InvalidInput",
                 [] {
                   return Error(InvalidInput{msg("bad"), kAt});
                 },
                 ErrorKind::InvalidInput, "Invalid user input: bad, f.cpp:12:5", true},
        KindCase{"DatasetAlreadyExists",
                 [] {
                   return Error(DatasetAlreadyExists{"mem://x", kAt});
                 },
                 ErrorKind::DatasetAlreadyExists, "Dataset already exists: mem://x, f.cpp:12:5",
                 false},
        KindCase{"SchemaMismatch",
                 [] {
                   return Error(SchemaMismatch{"d", kAt});
                 },
                 ErrorKind::SchemaMismatch, "Append with different schema: d, location: f.cpp:12:5",
                 false},
        KindCase{"DatasetNotFound",
                 [] {
                   return Error(DatasetNotFound{"/p", msg("gone"), kAt});
                 },
                 ErrorKind::DatasetNotFound, "Dataset at path /p was not found: gone, f.cpp:12:5",
                 true},
        KindCase{"CorruptFile",
                 [] {
                   return Error(CorruptFile{"data/a.vrell", msg("bad footer"), kAt});
                 },
                 ErrorKind::CorruptFile,
                 "Encountered corrupt file data/a.vrell: bad footer, f.cpp:12:5", true},
        KindCase{"NotSupported",
                 [] {
                   return Error(NotSupported{msg("x"), kAt});
                 },
                 ErrorKind::NotSupported, "Not supported: x, f.cpp:12:5", true},
        KindCase{"CommitConflict",
                 [] {
                   // The version is printed in the middle of the text and is separate from the
                   // boxed reason: 42 and "raced" give "version 42: raced".
                   return Error(CommitConflict{42, msg("raced"), kAt});
                 },
                 ErrorKind::CommitConflict, "Commit conflict for version 42: raced, f.cpp:12:5",
                 true},
        KindCase{"Internal",
                 [] {
                   return Error(Internal{"oops", kAt});
                 },
                 ErrorKind::Internal,
                 "Encountered internal error. Please file a bug report at " + kUrl +
                     ". oops, f.cpp:12:5",
                 false},
        KindCase{"PrerequisiteFailed",
                 [] {
                   return Error(PrerequisiteFailed{"m", kAt});
                 },
                 ErrorKind::PrerequisiteFailed, "A prerequisite task failed: m, f.cpp:12:5", false},
        KindCase{"Arrow",
                 [] {
                   return Error(Arrow{"m", kAt});
                 },
                 ErrorKind::Arrow, "VrellError(Arrow): m, f.cpp:12:5", false},
        KindCase{"Schema",
                 [] {
                   return Error(Schema{"m", kAt});
                 },
                 ErrorKind::Schema, "VrellError(Schema): m, f.cpp:12:5", false},
        KindCase{"NotFound",
                 [] {
                   return Error(NotFound{"u", kAt});
                 },
                 ErrorKind::NotFound, "Not found: u, f.cpp:12:5", false},
        KindCase{"IO",
                 [] {
                   return Error(IO{"m", kAt});
                 },
                 ErrorKind::IO, "VrellError(IO): m, f.cpp:12:5", false},
        KindCase{"Index",
                 [] {
                   return Error(Index{"m", kAt});
                 },
                 ErrorKind::Index, "VrellError(Index): m, f.cpp:12:5", false},
        KindCase{"IndexNotFound",
                 [] {
                   return Error(IndexNotFound{"idx", kAt});
                 },
                 ErrorKind::IndexNotFound, "Vrell index not found: idx, f.cpp:12:5", false},
        KindCase{"InvalidTableLocation", [] { return Error(InvalidTableLocation{"s3//x"}); },
                 ErrorKind::InvalidTableLocation, "Cannot infer storage location from: s3//x",
                 false},
        KindCase{"Stop", [] { return Error::stop(); }, ErrorKind::Stop, "Stream early stop", false},
        KindCase{"Wrapped",
                 [] {
                   // The inner text appears in the message, yet the case expects no source, so
                   // code walking the source chain stops here.
                   return Error(Wrapped{msg("inner"), kAt});
                 },
                 ErrorKind::Wrapped, "Wrapped error: inner, f.cpp:12:5", false},
        KindCase{"Cloned",
                 [] {
                   return Error(Cloned{"m", kAt});
                 },
                 ErrorKind::Cloned, "Cloned error: m, f.cpp:12:5", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Error, FactoriesRecordTheCallingLine) {
  // The factory call must stay on the very next line, since the expected number is this line plus
  // one.
  const std::uint32_t line = __LINE__ + 1;
  const Error e = Error::io("disk full");
  ASSERT_NE(e.location(), nullptr);
  EXPECT_EQ(e.location()->line, line);
  EXPECT_EQ(e.location()->file, __FILE__);
  EXPECT_GT(e.location()->column, 0u);
  // The text is put together from the recorded location, because line and column change whenever
  // this file is edited.
  EXPECT_EQ(e.to_string(), "VrellError(IO): disk full, " + e.location()->to_string());
}

TEST(Error, TheTwoKindsWithoutLocationHaveNone) {
  // A null pointer, not an empty location, so callers have to test it before reading a line
  // number.
  EXPECT_EQ(Error::invalid_table_location("x").location(), nullptr);
  EXPECT_EQ(Error::stop().location(), nullptr);
}

TEST(Error, InvalidInputWithAnEmptyMessage) {
  const Error e = Error::invalid_input("");
  // An empty message leaves its place in the text empty but keeps both separators, hence the colon
  // and space followed directly by a comma.
  EXPECT_EQ(e.to_string(), "Invalid user input: , " + e.location()->to_string());
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->to_string(), "");
  // The source made from plain text is the end of the chain and has no cause of its own.
  EXPECT_EQ(e.source()->cause(), nullptr);
}

TEST(Error, WrappedShowsButDoesNotExposeItsError) {
  const Error e = Error::wrapped(box_error(Error::io("inner")));
  EXPECT_EQ(e.source(), nullptr);
  // Searched for without its end, because the inner location follows and depends on where this
  // test stands in the file.
  EXPECT_NE(e.to_string().find("Wrapped error: VrellError(IO): inner, "), std::string::npos);
}

TEST(Error, DebugFormNamesTheFields) {
  // A source is shown as quoted text, not as a nested structure, and the fields follow the order
  // in which they are given to the constructor.
  EXPECT_EQ(Error(InvalidInput{msg("bad"), kAt}).debug(),
            "InvalidInput { source: \"bad\", location: Location { file: \"f.cpp\", line: 12, "
            "column: 5 } }");
  EXPECT_EQ(Error(CommitConflict{7, msg("x"), kAt}).debug(),
            "CommitConflict { version: 7, source: \"x\", location: Location { file: \"f.cpp\", "
            "line: 12, column: 5 } }");
  // A kind without fields prints its bare name, with no braces.
  EXPECT_EQ(Error::stop().debug(), "Stop");
  EXPECT_EQ(kAt.debug(), "Location { file: \"f.cpp\", line: 12, column: 5 }");
}

TEST(BoxedError, KeepsABoxedErrorsTextCauseAndValue) {
  BoxedError boxed = box_error(Error::corrupt_file("p", "short"));
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text is the location.
  EXPECT_EQ(boxed.to_string().rfind("Encountered corrupt file p: short, ", 0), 0u);
  // The cause of a boxed Error is that error's own source, here the box holding "short".
  ASSERT_NE(boxed.cause(), nullptr);
  EXPECT_EQ(boxed.cause()->to_string(), "short");
  // The original type stays reachable inside the box, while asking for a type it does not hold
  // gives null.
  ASSERT_NE(boxed.downcast<Error>(), nullptr);
  EXPECT_EQ(boxed.downcast<Error>()->kind(), ErrorKind::CorruptFile);
  EXPECT_EQ(boxed.downcast<std::runtime_error>(), nullptr);
  BoxedError from_exception = box_error(std::runtime_error("boom"));
  EXPECT_EQ(from_exception.to_string(), "boom");
  // An exception's debug form is its what() text in quotes.
  EXPECT_EQ(from_exception.debug(), "\"boom\"");
}

TEST(Error, ForeignConversionsPickTheirKindAndKeepTheText) {
  const Error os = Error::from_os_error(ENOENT);
  EXPECT_EQ(os.kind(), ErrorKind::IO);
  // message() gives the text without kind prefix or location; the system's wording is followed by
  // the number in brackets.
  EXPECT_EQ(os.message(), "No such file or directory (os error 2)");
  // Going through std::error_code gives the same layout as a raw errno value.
  EXPECT_EQ(Error::from_error_code(std::make_error_code(std::errc::permission_denied)).message(),
            "Permission denied (os error 13)");
  const Error json = Error::arrow_from(std::runtime_error("parse error at 3"));
  EXPECT_EQ(json.kind(), ErrorKind::Arrow);
  EXPECT_EQ(json.message(), "parse error at 3");
  // A type local to the test with nothing but to_string shows that io_from needs no common base
  // class.
  struct StoreError {
    std::string to_string() const { return "Object at location x not found"; }
  };
  const Error store = Error::io_from(StoreError{});
  EXPECT_EQ(store.kind(), ErrorKind::IO);  // a missing object is IO, never NotFound
  EXPECT_EQ(store.message(), "Object at location x not found");
  // This conversion puts a fixed prefix before the decoder's own words.
  EXPECT_EQ(Error::from_protobuf_decode("invalid wire type").message(),
            "failed to decode Protobuf message: invalid wire type");
}

// Pairs a way of making an error with the condition it must report; the kind is left out because
// several cases share one.
struct ConditionCase {
  const char* name;
  std::function<Error()> make;
  Condition condition;
};

class ErrorConditions : public ::testing::TestWithParam<ConditionCase> {};

// A condition is told by where the error came from, never by its words, and shows in no text.
TEST_P(ErrorConditions, ComeFromTheSourceAndSurviveACopy) {
  const Error e = GetParam().make();
  EXPECT_EQ(e.condition(), GetParam().condition);
  // The error is made afresh because the first one is still held by e.
  const CloneableError held(GetParam().make());
  const CloneableError copy(held);
  // Copying loses the original kind but not the condition, so code that handles copied errors
  // should test the condition and not the kind.
  EXPECT_EQ(copy.error().kind(), ErrorKind::Cloned);
  EXPECT_EQ(copy.error().condition(), GetParam().condition);
}

// Its text is the same whether or not something is missing, so only is_not_found can make the
// difference between the two foreign cases.
struct Lookup {
  bool missing;
  std::string to_string() const { return "it said so"; }
  bool is_not_found() const { return missing; }
};

// Plain is the counterexample: an IO error that says "Not found: /x" still has no condition.
// ENOENT gives kMissingFile both as a raw errno and as an error code, while EACCES gives none. The
// last case sets a condition by hand on a kind that has none in its own right.
INSTANTIATE_TEST_SUITE_P(
    Sources, ErrorConditions,
    ::testing::Values(
        ConditionCase{"Plain", [] { return Error::io("Not found: /x"); }, Condition::kNone},
        ConditionCase{"NotFoundKind", [] { return Error::not_found("/x"); },
                      Condition::kMissingFile},
        ConditionCase{"DatasetNotFoundKind",
                      [] { return Error::dataset_not_found("/x", msg("gone")); },
                      Condition::kMissingFile},
        ConditionCase{"Enoent", [] { return Error::from_os_error(ENOENT); },
                      Condition::kMissingFile},
        ConditionCase{"EnoentCode",
                      [] {
                        return Error::from_error_code(
                            std::make_error_code(std::errc::no_such_file_or_directory));
                      },
                      Condition::kMissingFile},
        ConditionCase{"OtherOsError", [] { return Error::from_os_error(EACCES); },
                      Condition::kNone},
        ConditionCase{"ForeignNotFound", [] { return Error::io_from(Lookup{true}); },
                      Condition::kMissingFile},
        ConditionCase{"ForeignOther", [] { return Error::io_from(Lookup{false}); },
                      Condition::kNone},
        ConditionCase{"Set",
                      [] { return Error::internal("x").with_condition(Condition::kVersionRemoved); },
                      Condition::kVersionRemoved}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorConditions, ShowInNoText) {
  // Both errors share the fixed location, so the condition is the only thing in which they differ.
  const Error plain = IO{"x", kAt};
  const Error marked = Error(IO{"x", kAt}).with_condition(Condition::kVersionRemoved);
  EXPECT_EQ(marked.to_string(), plain.to_string());
  EXPECT_EQ(marked.debug(), plain.debug());
}

// Start of a three-step chain: this fails, passes_on hands the error up through one macro and
// tries through the other.
Result<int> fails_with_io() { return std::unexpected(Error::io("deep")); }

Result<int> passes_on() {
  // On failure the macro returns the error from this function at once, so the addition below runs
  // only with a real value.
  VRELL_ASSIGN_OR_RETURN(int v, fails_with_io());
  return v + 1;
}

Result<void> tries() {
  // The value is dropped here, and the error crosses from a Result<int> into a Result<void>.
  VRELL_TRY(passes_on());
  return {};
}

TEST(ResultMacros, PassTheErrorOnUnchanged) {
  auto r = tries();
  ASSERT_FALSE(r.has_value());
  // Still the bare "deep": neither macro added text on the way up.
  EXPECT_EQ(r.error().message(), "deep");
}

TEST(InvalidInputContext, BoxesTheFailureAsSource) {
  std::expected<int, std::runtime_error> failing = std::unexpected(std::runtime_error("no parse"));
  // Tied to the next line, as the helper records the place it was called from.
  const std::uint32_t line = __LINE__ + 1;
  auto r = invalid_input_context(std::move(failing));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().location()->line, line);
  // The exception's text becomes the source, one level below the new InvalidInput error.
  EXPECT_EQ(r.error().source()->to_string(), "no parse");
  std::expected<int, std::runtime_error> fine = 3;
  // A success passes through with its value, and no error is built.
  EXPECT_EQ(*invalid_input_context(std::move(fine)), 3);
}

// The failure here is already an Error. It becomes the source of a new CorruptFile error, so the
// kind changes from IO while the old text stays readable one level down.
TEST(CorruptFileContext, KeepsTheFailureAsSource) {
  Result<void> failing = std::unexpected(Error::io("short read"));
  auto r = corrupt_file_context("a.vrell", std::move(failing));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::CorruptFile);
  // The source prints in full, with its kind and its own location, so only the beginning can be
  // compared.
  EXPECT_EQ(r.error().source()->to_string().rfind("VrellError(IO): short read, ", 0), 0u);
}

TEST(CloneableError, ACopyIsAClonedErrorLocatedWhereItWasMade) {
  const CloneableError original(Error(IO{"m", kAt}));
  // The copy must be made on the next line: its location is the place of the copy, not that of the
  // original error.
  const std::uint32_t line = __LINE__ + 1;
  const CloneableError copy = original;
  EXPECT_EQ(copy.error().kind(), ErrorKind::Cloned);
  EXPECT_EQ(copy.error().location()->line, line);
  // The copy's message is the complete text of the original, location included, which is how
  // f.cpp:12:5 survives.
  EXPECT_EQ(copy.error().message(), "VrellError(IO): m, f.cpp:12:5");
  EXPECT_EQ(original.error().kind(), ErrorKind::IO);

  // Copying a copy nests once more. The text then reads "Cloned error: " twice, the IO text, the
  // first copy's location and last the second copy's.
  const CloneableError second = copy;
  const std::string text = second.to_string();
  EXPECT_EQ(text.rfind("Cloned error: Cloned error: VrellError(IO): m, f.cpp:12:5, ", 0), 0u)
      << text;
  // The first copy's location must still be in there, so the trail of copies can be read from the
  // text.
  EXPECT_NE(text.find(copy.error().location()->to_string()), std::string::npos);
}

TEST(CloneableResult, CopiesOfAnErrorAreEqualClonesAtOneFixedLocation) {
  // The error starts out as IO and stays so in held; only the copies made from it change kind.
  const CloneableResult<int> held(Result<int>(std::unexpected(Error(IO{"m", kAt}))));
  const CloneableResult<int> a = held;
  const CloneableResult<int> b = held;
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().error().kind(), ErrorKind::Cloned);
  // The two copies are made on different lines but print alike, which holds only because a copied
  // result does not record where it was copied.
  EXPECT_EQ(a.error().to_string(), b.error().to_string());
  EXPECT_EQ(held.error().error().kind(), ErrorKind::IO);
  // A temporary copy is consumed here, so held stays intact and the extracted error is of kind
  // Cloned.
  auto back = CloneableResult<int>(held).into_result();
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().kind(), ErrorKind::Cloned);
}

TEST(CloneableResult, CopiesValuesByTheirOwnCopy) {
  auto shared = std::make_shared<int>(5);
  const CloneableResult<std::shared_ptr<int>> held{Result<std::shared_ptr<int>>(shared)};
  const CloneableResult<std::shared_ptr<int>> copy = held;
  // Copying the result copies the shared_ptr, so both refer to the same int; the same address must
  // also come out of into_result below.
  EXPECT_EQ(copy.value().get(), shared.get());
  auto moved = CloneableResult<std::shared_ptr<int>>(copy).into_result();
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->get(), shared.get());
}

}  // namespace
}  // namespace vrell_core::error
