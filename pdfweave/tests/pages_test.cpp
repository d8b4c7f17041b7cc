#include <gtest/gtest.h>

#include "pdfweave/document.hpp"
#include "pdfweave/tests/doc_helpers.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

using testing::DocBuilder;
using testing::obj;
using testing::stream;

std::vector<std::uint32_t> page_numbers(const Document& doc) {
  std::vector<std::uint32_t> out;
  for (const auto& [number, id] : doc.get_pages()) out.push_back(id.number);
  return out;
}

// Objects 1.. form a chain of references; object `length + 1` holds the integer 42.
Document reference_chain(std::uint32_t length) {
  DocBuilder b;
  for (std::uint32_t i = 1; i <= length; ++i) b.add(i, Object::reference(i + 1, 0));
  b.add(length + 1, Object::integer(42));
  return b.build();
}

TEST(Dereference, FollowsUpTo128References) {
  // The reference given plus 127 stored ones: 128 references are followed.
  Document ok = reference_chain(127);
  ASSERT_OK_AND_ASSIGN(auto resolved, ok.dereference(Object::reference(1, 0)));
  EXPECT_EQ(*resolved.second->as_i64(), 42);
  EXPECT_EQ(resolved.first, (ObjectId{128, 0}));

  Document too_long = reference_chain(128);
  EXPECT_ERROR_CODE(too_long.dereference(Object::reference(1, 0)), ErrorKind::ReferenceLimit);

  Document missing = reference_chain(200);
  missing.objects.erase(ObjectId{5, 0});
  EXPECT_ERROR_CODE(missing.dereference(Object::reference(1, 0)), ErrorKind::ObjectNotFound);

  ASSERT_OK_AND_ASSIGN(auto direct, ok.dereference(Object::integer(3)));
  EXPECT_FALSE(direct.first);
}

TEST(Lookups, ObjectsDictionariesAndCatalog) {
  Document doc = DocBuilder()
                     .add(1, "<</Type /Catalog /Pages 2 0 R /Inner <</A 1>> /Ref 3 0 R /Bad 4>>")
                     .add(2, Object::reference(3, 0))
                     .add(3, "<</B 2>>")
                     .build();
  EXPECT_ERROR_CODE(doc.get_object({9, 0}), ErrorKind::ObjectNotFound);
  ASSERT_OK_AND_ASSIGN(const Dictionary* three, doc.get_dictionary({2, 0}));
  EXPECT_TRUE(three->has("B"));
  ASSERT_OK_AND_ASSIGN(Object * target, doc.get_object_mut({2, 0}));
  *target = obj("<</B 3>>");
  EXPECT_EQ(doc.objects.at({3, 0}).debug_string(), "<</B 3>>") << "changes the referenced object";

  ASSERT_OK_AND_ASSIGN(const Dictionary* catalog, doc.catalog());
  EXPECT_TRUE(doc.get_dict_in_dict(*catalog, "Inner").value()->has("A"));
  EXPECT_TRUE(doc.get_dict_in_dict(*catalog, "Ref").value()->has("B"));
  EXPECT_ERROR_CODE(doc.get_dict_in_dict(*catalog, "Bad"), ErrorKind::Type);
  EXPECT_ERROR_CODE(doc.get_dict_in_dict(*catalog, "None"), ErrorKind::DictKey);
  EXPECT_ERROR_CODE(doc.get_dictionary({1, 0}).value()->get_deref("Pages", doc).value()->as_i64(),
                    ErrorKind::Type);

  Document direct_root;
  direct_root.trailer.set("Root", obj("<</Type /Catalog>>"));
  EXPECT_ERROR_CODE(direct_root.catalog(), ErrorKind::Type);
  EXPECT_TRUE(direct_root.get_pages().empty());
  EXPECT_ERROR_CODE(Document().catalog(), ErrorKind::DictKey);
}

TEST(PageTree, NumbersPagesInTreeOrderAndSkipsBadKids) {
  Document doc = DocBuilder()
                     .add(1, "<</Type /Catalog /Pages 2 0 R>>")
                     .add(2,
                          "<</Type /Pages /Kids [10 0 R 3 0 R <</Type /Page>> 99 0 R 11 0 R "
                          "12 0 R 13 0 R] /Count 9>>")
                     .add(3, "<</Type /Pages /Kids [14 0 R 15 0 R] /Count 2>>")
                     .add(10, "<</Type /Page>>")
                     .add(11, "<</NoType true>>")
                     .add(12, "<</Type /Page>>")
                     .add(13, "<</Type /Pages /Kids 3 0 R>>")  // kids by reference: empty subtree
                     .add(14, "<</Type /Page>>")
                     .add(15, "<</Type /Template>>")
                     .build();
  EXPECT_EQ(page_numbers(doc), (std::vector<std::uint32_t>{10, 14, 12}));
  PageMap pages = doc.get_pages();
  EXPECT_EQ(pages.begin()->first, 1u);
  EXPECT_EQ(pages.rbegin()->first, 3u);
  PageTreeIter iter = doc.page_iter();
  EXPECT_EQ(iter.size_hint(), 7u) << "3 0 R counts 2, the Pages node 13 0 R without Count 0";
}

TEST(PageTree, RootKidsByReferenceGiveNoPages) {
  Document doc = DocBuilder()
                     .add(1, "<</Type /Catalog /Pages 2 0 R>>")
                     .add(2, "<</Type /Pages /Kids 3 0 R>>")
                     .add(3, "[4 0 R]")
                     .add(4, "<</Type /Page>>")
                     .build();
  EXPECT_TRUE(doc.get_pages().empty());
}

TEST(PageTree, CyclesEndWithinTheStepBudget) {
  Document doc = DocBuilder()
                     .add(1, "<</Type /Catalog /Pages 2 0 R>>")
                     .add(2, "<</Type /Pages /Kids [3 0 R 2 0 R]>>")
                     .add(3, "<</Type /Page>>")
                     .build();
  // The node is not entered again from its own kids, so its page is listed once.
  EXPECT_EQ(page_numbers(doc), (std::vector<std::uint32_t>{3}));
}

struct LoopCase {
  const char* name;
  // The kids of the root node 2 and of the node 3 below it; pages are objects 10 and up.
  std::string root_kids, inner_kids;
  std::vector<std::uint32_t> pages;
};

class PageTreeLoop : public ::testing::TestWithParam<LoopCase> {};

// A node that names itself or an ancestor among its kids hides no page and repeats none.
TEST_P(PageTreeLoop, ListsEveryPageOnce) {
  DocBuilder b;
  b.add(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.add(2, "<</Type /Pages /Kids [" + GetParam().root_kids + "]>>");
  b.add(3, "<</Type /Pages /Parent 2 0 R /Kids [" + GetParam().inner_kids + "]>>");
  for (std::uint32_t page = 10; page < 20; ++page) b.add(page, "<</Type /Page>>");
  EXPECT_EQ(page_numbers(b.build()), GetParam().pages);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PageTreeLoop,
    ::testing::Values(
        LoopCase{"SelfAsFirstKid",
                 "2 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R",
                 "",
                 {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        LoopCase{"SelfAfterThePage", "10 0 R 2 0 R 2 0 R", "", {10}},
        LoopCase{"ChildNamesItsParent", "3 0 R 11 0 R", "2 0 R 10 0 R", {10, 11}},
        LoopCase{"ChildListedTwice", "3 0 R 3 0 R 11 0 R", "10 0 R 3 0 R", {10, 11}}),
    [](const auto& info) { return info.param.name; });

TEST(PageTree, NodesPastTheNestingLimitAreSkipped) {
  // Node 1000 + i holds [node 1001 + i, page 5000 + i]; 260 nested nodes below the root.
  DocBuilder b;
  b.add(1, "<</Type /Catalog /Pages 999 0 R>>");
  b.add(999, "<</Type /Pages /Kids [1000 0 R]>>");
  const std::uint32_t levels = 260;
  for (std::uint32_t i = 0; i < levels; ++i) {
    std::uint32_t node = 1000 + i;
    std::string kids = i + 1 < levels ? fmt::format("{} 0 R {} 0 R", node + 1, 5000 + i)
                                      : fmt::format("{} 0 R", 5000 + i);
    b.add(node, "<</Type /Pages /Kids [" + kids + "]>>");
    b.add(5000 + i, "<</Type /Page>>");
  }
  b.add(4999, "<</Type /Page>>");
  // Padding objects so the step budget is not what ends the walk.
  for (std::uint32_t i = 0; i < 400; ++i) b.add(20000 + i, Object::null());
  Document doc = b.build();
  std::vector<std::uint32_t> got = page_numbers(doc);
  // Entering node 1000 + k leaves k pending lists; node 1257 would need a 257th and is skipped
  // with everything below it, while every page beside an entered node is listed, deepest first.
  ASSERT_EQ(got.size(), 257u);
  EXPECT_EQ(got.front(), 5256u);
  EXPECT_EQ(got.back(), 5000u);
}

Document page_with_contents(const std::string& contents) {
  return DocBuilder()
      .add(1, "<</Type /Catalog /Pages 2 0 R>>")
      .add(2, "<</Type /Pages /Kids [3 0 R]>>")
      .add(3, "<</Type /Page /Contents " + contents + ">>")
      .add(4, stream("<<>>", "q"))
      .add(5, stream("<<>>", "Q"))
      .add(6, "[4 0 R 5 0 R]")
      .add(7, Object::reference(6, 0))
      .add(8, stream("<</Filter /ASCIIHexDecode>>", "71 20 51>"))
      .add(9, stream("<</Filter /FlateDecode>>", "not deflate"))
      .add(10, stream("<</Filter /FooDecode>>", "q"))
      .add(11, stream("<</Filter /DCTDecode>>", "\xFF\xD8"))
      .add(12, stream("<</Filter /ASCIIHexDecode>>", "71 20 51"))  // no end marker
      .build();
}

struct ContentsCase {
  const char* name;
  const char* contents;
  std::vector<std::uint32_t> ids;
  const char* joined;
};

class PageContents : public ::testing::TestWithParam<ContentsCase> {};

TEST_P(PageContents, ListsAndJoinsStreams) {
  Document doc = page_with_contents(GetParam().contents);
  std::vector<std::uint32_t> ids;
  for (ObjectId id : doc.get_page_contents({3, 0})) ids.push_back(id.number);
  EXPECT_EQ(ids, GetParam().ids);
  ASSERT_OK_AND_ASSIGN(Bytes joined, doc.get_page_content({3, 0}));
  EXPECT_EQ(joined, GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PageContents,
    ::testing::Values(ContentsCase{"SingleReference", "4 0 R", {4}, "q"},
                      ContentsCase{"Array", "[4 0 R 5 0 R]", {4, 5}, "qQ"},
                      ContentsCase{"ArrayWithMissing", "[4 0 R 77 0 R 5]", {4, 77}, "q"},
                      ContentsCase{"ReferenceToArray", "6 0 R", {4, 5}, "qQ"},
                      ContentsCase{"ReferenceToReferenceToArray", "7 0 R", {4, 5}, "qQ"},
                      ContentsCase{"MissingReference", "70 0 R", {70}, ""},
                      ContentsCase{"DirectValue", "(text)", {}, ""},
                      ContentsCase{"AsciiHexDecoded", "8 0 R", {8}, "q Q"},
                      ContentsCase{"TruncatedDataGivesWhatDecoded", "12 0 R", {12}, "q Q"}),
    [](const auto& info) { return info.param.name; });

TEST(PageContents, UndecodableStreamIsAnErrorNotContent) {
  Document doc = page_with_contents("[4 0 R 10 0 R]");
  EXPECT_ERROR_CODE(doc.get_page_content({3, 0}), ErrorKind::Type);
  ASSERT_EQ(doc.diagnostics.entries().size(), 1u);
  EXPECT_EQ(doc.diagnostics.entries()[0].object, (ObjectId{10, 0}));
  EXPECT_EQ(doc.diagnostics.entries()[0].text,
            "content stream cannot be decoded: unsupported filter /FooDecode");
  // Image data is not content: the page's text is behind it, not absent.
  Document image = page_with_contents("[4 0 R 11 0 R]");
  EXPECT_ERROR_CODE(image.get_page_content({3, 0}), ErrorKind::Type);
  ASSERT_EQ(image.diagnostics.entries().size(), 1u);
  EXPECT_EQ(image.diagnostics.entries()[0].text,
            "content stream cannot be decoded: image data (/DCTDecode) is not decoded");
  // Data of which the decoder reads nothing is damaged, not an empty page.
  Document corrupt = page_with_contents("[4 0 R 9 0 R]");
  EXPECT_ERROR_CODE(corrupt.get_page_content({3, 0}), ErrorKind::ContentDecode);
  ASSERT_EQ(corrupt.diagnostics.entries().size(), 1u);
  EXPECT_EQ(corrupt.diagnostics.entries()[0].object, (ObjectId{9, 0}));
}

TEST(PageContents, JoinedContentIsBoundedByTheDecodeLimit) {
  // A page that lists one stream many times cannot grow past the document's limit.
  std::string refs;
  for (int i = 0; i < 1000; ++i) refs += "4 0 R ";
  Document doc = page_with_contents("[" + refs + "]");
  doc.decode_limit = 100;
  EXPECT_EQ(doc.get_page_content({3, 0}).value(), std::string(100, 'q'));
}

TEST(PageFonts, InheritsByNameNearestFirst) {
  Document doc =
      DocBuilder()
          .add(1, "<</Type /Catalog /Pages 2 0 R>>")
          .add(2, "<</Type /Pages /Kids [3 0 R] /Resources 4 0 R /Parent 9 0 R>>")
          .add(3, "<</Type /Page /Parent 2 0 R /Resources <</Font <</F1 5 0 R /F9 8>>>>>>")
          .add(4, "<</Font 7 0 R>>")
          .add(5, "<</Type /Font /BaseFont /Page>>")
          .add(6, "<</Type /Font /BaseFont /Parent>>")
          .add(7, "<</F1 6 0 R /F2 6 0 R /F3 99 0 R>>")
          .add(9, "<</Type /Pages /Parent 2 0 R /Resources 10 0 R>>")  // loops back
          .add(10, "<</Font <</F0 <</Type /Font /BaseFont /Root>>>>>>")
          .build();
  PageResources resources = doc.get_page_resources({3, 0});
  ASSERT_NE(resources.own, nullptr);
  ASSERT_EQ(resources.inherited.size(), 2u);
  EXPECT_EQ(resources.inherited[0], (ObjectId{4, 0}));
  EXPECT_EQ(resources.inherited[1], (ObjectId{10, 0}));

  FontMap fonts = doc.get_page_fonts({3, 0});
  std::vector<std::string> names;
  for (const auto& [name, font] : fonts)
    names.push_back(name + "=" + font->find("BaseFont")->debug_string());
  EXPECT_EQ(names, (std::vector<std::string>{"F0=/Root", "F1=/Page", "F2=/Parent"}));
}

}  // namespace
}  // namespace pdfweave
