/*
 * Checks the value types a PDF is made of: objects, dictionaries, streams and object ids, mostly
 * without loading a file. Dictionaries are built through dict_of, which goes through
 * Dictionary::set, and their order is read back through keys, so many tests rest on how set orders
 * entries. That order is a rule of its own: setting a key again moves it to the end, and stream
 * lengths follow it too. The parameterized suites take their cases from tables whose name field
 * becomes the test's name.
 */
#include "pdfweave/object.hpp"

#include <gtest/gtest.h>

#include "pdfweave/document.hpp"
#include "pdfweave/parser.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

// Sets the pairs one after the other, so a repeated key is not rejected but replaces the earlier
// one, which the repeated-key test uses.
Dictionary dict_of(std::initializer_list<std::pair<const char*, Object>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

// Keys in iteration order, which lets a test compare order and contents at once.
std::vector<std::string> keys(const Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

struct DebugCase {
  const char* name;
  Object object;
  const char* text;
};

class ObjectDebugForm : public ::testing::TestWithParam<DebugCase> {};

TEST_P(ObjectDebugForm, PrintsTheTextualForm) {
  EXPECT_EQ(GetParam().object.debug_string(), GetParam().text);
}

// The less obvious cases: a whole real prints without a decimal point, a large one without an
// exponent, and 0.1f with the fewest digits that identify it. The invalid byte FF in a name prints
// as the replacement character, EF BF BD in UTF-8. A parenthesis in a literal string is not
// escaped, and a stream shows its dictionary, with the Length the constructor added, but not its
// data.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ObjectDebugForm,
    ::testing::Values(
        DebugCase{"Null", Object::null(), "null"},
        DebugCase{"True", Object::boolean(true), "true"},
        DebugCase{"NegativeInteger", Object::integer(-42), "-42"},
        DebugCase{"WholeReal", Object::real(2.0f), "2"},
        DebugCase{"HalfReal", Object::real(0.5f), "0.5"},
        DebugCase{"ShortestReal", Object::real(0.1f), "0.1"},
        DebugCase{"LargeRealWithoutExponent", Object::real(1e20f), "100000000000000000000"},
        DebugCase{"Name", Object::name("Type"), "/Type"},
        DebugCase{"NameWithInvalidUtf8", Object::name("A\xFF"), "/A\xEF\xBF\xBD"},
        DebugCase{"LiteralString", Object::string("a(b"), "(a(b)"},
        DebugCase{"HexString", Object::string("\x01\xAB", StringFormat::Hexadecimal), "<01ab>"},
        DebugCase{"Array", Object(Array{Object::integer(1), Object::name("X"), Object()}),
                  "[1 /X null]"},
        DebugCase{"Dictionary",
                  Object(dict_of({{"Type", Object::name("Page")}, {"Count", Object::integer(3)}})),
                  "<</Type /Page/Count 3>>"},
        DebugCase{"Stream", Object(Stream(Dictionary(), "abc")), "<</Length 3>>stream...endstream"},
        DebugCase{"Reference", Object::reference(12, 3), "12 3 R"}),
    [](const auto& info) { return info.param.name; });

// Goes through the parser because the sign exists only in the text: an integer has no minus zero.
TEST(ObjectDebugForm, MinusZeroIntegerPrintsAsZero) {
  auto parsed = parser::_direct_object("-0");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first.debug_string(), "0");
}

// The views never convert: even the real 1.5 asked for as an integer is a Type error and is not
// rounded.
TEST(ObjectViews, FailWithTypeForAnotherKind) {
  Object real = Object::real(1.5f);
  EXPECT_ERROR_CODE(real.as_i64(), ErrorKind::Type);
  EXPECT_ERROR_CODE(real.as_name(), ErrorKind::Type);
  EXPECT_ERROR_CODE(real.as_dict(), ErrorKind::Type);
  EXPECT_ERROR_CODE(real.as_array(), ErrorKind::Type);
  EXPECT_ERROR_CODE(real.as_stream(), ErrorKind::Type);
  EXPECT_ERROR_CODE(real.as_reference(), ErrorKind::Type);
  EXPECT_EQ(*Object::integer(7).as_i64(), 7);
  EXPECT_EQ(*Object::name("N").as_name(), "N");
  EXPECT_EQ(*Object::reference(4, 1).as_reference(), (ObjectId{4, 1}));
}

TEST(ObjectCopy, CopiesTheWholeTree) {
  Object original(Array{Object(dict_of({{"K", Object(Stream(Dictionary(), "data"))}}))});
  // The edit below reaches through array, dictionary and stream, so a copy that shared any of
  // these levels would change the original too.
  Object copy = original;
  (*copy.if_array())[0].if_dict()->find_mut("K")->if_stream()->set_content("changed");
  EXPECT_EQ((*original.if_array())[0].if_dict()->find("K")->if_stream()->content, "data");
  EXPECT_FALSE(copy == original);
}

// A is set to 1, B to 2, then A to 3. A loses its first place, which leaves B, A with two entries
// and the value 3.
TEST(Dictionary, RepeatedKeyMovesToTheEnd) {
  Dictionary d = dict_of({{"A", Object::integer(1)}, {"B", Object::integer(2)},
                          {"A", Object::integer(3)}});
  EXPECT_EQ(keys(d), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(*d.find("A")->as_i64(), 3);
  EXPECT_EQ(d.size(), 2u);
}

TEST(Dictionary, RemoveTakesTheEntryOutOfTheOrder) {
  Dictionary d = dict_of({{"A", Object::integer(1)}, {"B", Object::integer(2)},
                          {"C", Object::integer(3)}});
  auto removed = d.remove("B");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed->as_i64(), 2);
  // Removing an absent key is no error and gives an empty result, while get on it fails with
  // DictKey.
  EXPECT_FALSE(d.remove("B"));
  EXPECT_EQ(keys(d), (std::vector<std::string>{"A", "C"}));
  EXPECT_ERROR_CODE(d.get("B"), ErrorKind::DictKey);
}

TEST(Dictionary, LargeDictionariesKeepOrderThroughChurn) {
  // Enough keys to use the hash index, with replacements and removals in between.
  Dictionary d;
  for (int i = 0; i < 100; ++i) d.set("k" + std::to_string(i), Object::integer(i));
  // Replaces all 50 even keys, which moves them behind the odd ones in the order they are set
  // again.
  for (int i = 0; i < 100; i += 2) d.set("k" + std::to_string(i), Object::integer(-i));
  // Removes k1, k5 and so on up to k97, 25 keys, from the part that now stands in front.
  for (int i = 1; i < 100; i += 4) d.remove("k" + std::to_string(i));
  std::vector<std::string> expected;
  // What remains is k3, k7 up to k99 in their first order, then k0, k2 up to k98: 75 keys.
  for (int i = 3; i < 100; i += 4) expected.push_back("k" + std::to_string(i));
  for (int i = 0; i < 100; i += 2) expected.push_back("k" + std::to_string(i));
  EXPECT_EQ(keys(d), expected);
  EXPECT_EQ(*d.find("k10")->as_i64(), -10);
  EXPECT_EQ(d.find("k5"), nullptr);
  // The copy must bring along the order as well as the values.
  Dictionary copy = d;
  EXPECT_EQ(keys(copy), expected);
  EXPECT_TRUE(copy == d);
}

struct TypeNameCase {
  const char* name;
  Dictionary dict;
  // Empty when type_name() is expected to fail with DictKey.
  std::optional<std::string> type_name;
};

class DictionaryTypeName : public ::testing::TestWithParam<TypeNameCase> {};

TEST_P(DictionaryTypeName, ReadsTypeOrLinearized) {
  auto got = GetParam().dict.type_name();
  if (GetParam().type_name) {
    ASSERT_OK(got);
    EXPECT_EQ(*got, *GetParam().type_name);
  } else {
    EXPECT_ERROR_CODE(got, ErrorKind::DictKey);
  }
}

// A Type that is not a name, or not valid UTF-8 (C3 starts a two-byte sequence that never ends),
// counts as absent. Linearized then decides by its presence alone: in the last case its value is
// null and it still gives the type.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictionaryTypeName,
    ::testing::Values(
        TypeNameCase{"Name", dict_of({{"Type", Object::name("Page")}}), "Page"},
        TypeNameCase{"Linearized", dict_of({{"Linearized", Object::integer(1)}}), "Linearized"},
        TypeNameCase{"IntegerType", dict_of({{"Type", Object::integer(5)}}), std::nullopt},
        TypeNameCase{"InvalidUtf8", dict_of({{"Type", Object::name("\xC3")}}), std::nullopt},
        TypeNameCase{"InvalidUtf8FallsBackToLinearized",
                     dict_of({{"Type", Object::name("\xC3")}, {"Linearized", Object()}}),
                     "Linearized"}),
    [](const auto& info) { return info.param.name; });

// A string with the same characters does not count as a type, and a missing Type is simply false.
TEST(Dictionary, TypeIsNeedsAName) {
  EXPECT_TRUE(dict_of({{"Type", Object::name("ObjStm")}}).type_is("ObjStm"));
  EXPECT_FALSE(dict_of({{"Type", Object::string("ObjStm")}}).type_is("ObjStm"));
  EXPECT_FALSE(Dictionary().type_is("ObjStm"));
}

TEST(Stream, NewSetsLengthAndSetContentMovesIt) {
  Stream fresh(dict_of({{"Filter", Object::name("FlateDecode")}}), "hello");
  EXPECT_EQ(*fresh.dict.find("Length")->as_i64(), 5);

  // Length starts out first with the value 10. Setting the content writes it anew as 4, and like
  // any key set again it moves behind Filter.
  Stream s;
  s.dict = dict_of({{"Length", Object::integer(10)}, {"Filter", Object::name("X")}});
  s.set_content("abcd");
  EXPECT_EQ(keys(s.dict), (std::vector<std::string>{"Filter", "Length"}));
  EXPECT_EQ(*s.dict.find("Length")->as_i64(), 4);
  EXPECT_FALSE(s.start_position);
}

// Pins the defaults a document has before anything is loaded or added.
TEST(DocumentNew, IsEmpty) {
  Document d;
  EXPECT_EQ(d.version, "1.4");
  EXPECT_TRUE(d.trailer.empty());
  EXPECT_EQ(d.reference_table.size, 0u);
  EXPECT_TRUE(d.objects.empty());
  EXPECT_EQ(d.max_id, 0u);
  EXPECT_EQ(d.xref_start, 0u);
}

// The number decides first, so 1 5 comes before 2 0 despite its higher generation. Generations
// count only between equal numbers.
TEST(ObjectIdOrder, ByNumberThenGeneration) {
  EXPECT_LT((ObjectId{1, 5}), (ObjectId{2, 0}));
  EXPECT_LT((ObjectId{2, 0}), (ObjectId{2, 1}));
}

}  // namespace
}  // namespace pdfweave
