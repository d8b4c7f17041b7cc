#include <gtest/gtest.h>

#include "pdfweave/document.hpp"
#include "pdfweave/tests/doc_helpers.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

using testing::DocBuilder;
using toc::TocType;

// Pages 1..4 are objects 11..14; the outline root is object 3 and items start at 20.
DocBuilder with_pages(const std::string& catalog_extra = "") {
  DocBuilder b;
  b.add(1, "<</Type /Catalog /Pages 2 0 R /Outlines 3 0 R " + catalog_extra + ">>");
  b.add(2, "<</Type /Pages /Kids [11 0 R 12 0 R 13 0 R 14 0 R]>>");
  for (std::uint32_t i = 11; i <= 14; ++i) b.add(i, "<</Type /Page /Parent 2 0 R>>");
  return b;
}

std::vector<TocType> toc_of(Document doc) {
  auto toc = doc.get_toc();
  EXPECT_TRUE(toc) << toc.error().to_string();
  return toc ? toc->entries : std::vector<TocType>{};
}

TEST(Toc, NestedItemsGiveLevelsAndPages) {
  Document doc = with_pages()
                     .add(3, "<</Type /Outlines /First 20 0 R /Last 23 0 R>>")
                     .add(20, "<</Title (Intro) /Dest [11 0 R /Fit] /First 21 0 R /Next 23 0 R>>")
                     .add(21, "<</Title (Scope) /Dest [12 0 R /XYZ 0 0 0] /Next 22 0 R>>")
                     .add(22, "<</Title (Terms) /Dest [13 0 R /Fit]>>")
                     .add(23, "<</Title (Method) /A <</S /GoTo /D [14 0 R /Fit]>>>>")
                     .build();
  EXPECT_EQ(toc_of(std::move(doc)),
            (std::vector<TocType>{{1, "Intro", 1}, {2, "Scope", 2}, {2, "Terms", 3},
                                  {1, "Method", 4}}));
}

TEST(Toc, EqualTitlesKeepTheFirstPlaceWithTheLastValues) {
  Document doc = with_pages()
                     .add(3, "<</First 20 0 R>>")
                     .add(20, "<</Title (Same) /Dest [11 0 R /Fit] /Next 21 0 R>>")
                     .add(21, "<</Title (Other) /Dest [12 0 R /Fit] /First 22 0 R>>")
                     .add(22, "<</Title (Same) /Dest [14 0 R /Fit]>>")
                     .build();
  EXPECT_EQ(toc_of(std::move(doc)), (std::vector<TocType>{{2, "Same", 4}, {1, "Other", 2}}));
}

TEST(Toc, NamedDestinationsFromTheNameTree) {
  Document doc =
      with_pages("/Names <</Dests 30 0 R>>")
          .add(3, "<</First 20 0 R>>")
          .add(30, "<</Kids [31 0 R 32 0 R]>>")
          .add(31, "<</Names [(first) [12 0 R /Fit] (second) 33 0 R (odd)]>>")
          .add(32, "<</Names [(third) <</D [14 0 R /Fit]>>]>>")
          .add(33, "[13 0 R /XYZ]")
          .add(20, "<</Title (A) /Dest (first) /Next 21 0 R>>")
          .add(21, "<</Title (B) /Dest (missing) /Next 22 0 R /First 24 0 R>>")
          .add(24, "<</Title (B child) /Dest (third)>>")
          .add(22, "<</Title (C) /Dest (second) /Next 23 0 R>>")
          .add(23, "<</Title (D) /Dest (first)>>")
          .build();
  EXPECT_EQ(toc_of(std::move(doc)), (std::vector<TocType>{{1, "A", 2}, {2, "B child", 4},
                                                          {1, "C", 3}, {1, "D", 2}}));
}

TEST(Toc, SkippedItemsStillListTheirChildren) {
  Document doc = with_pages()
                     .add(3, "<</First 20 0 R>>")
                     .add(20, "<</Title (Web) /A <</S /URI /URI (x)>> /First 21 0 R /Next 22 0 R>>")
                     .add(21, "<</Title (Child) /Dest [12 0 R /Fit]>>")
                     .add(22, "<</Title (Named) /Dest /legacy /Next 23 0 R>>")
                     .add(23, "<</Title (Elsewhere) /Dest [99 0 R /Fit] /Next 24 0 R>>")
                     .add(24, "<</Title (Short) /Dest [] /Next 25 0 R>>")
                     .add(25, "<</Title (Numbered) /A <</S /GoToR /D [3 /Fit]>>>>")
                     .build();
  EXPECT_EQ(toc_of(std::move(doc)), (std::vector<TocType>{{2, "Child", 2}}));
}

TEST(Toc, TitleEncodings) {
  Document doc =
      with_pages()
          .add(3, "<</First 20 0 R>>")
          .add(20, "<</Title <FEFF00410042> /Dest [11 0 R /Fit] /Next 21 0 R>>")
          .add(21, "<</Title <FEFF004100> /Dest [12 0 R /Fit] /Next 22 0 R>>")
          .add(22, "<</Title <FFFE4300> /Dest [13 0 R /Fit] /Next 23 0 R>>")
          .add(23, "<</Title (caf\303\251) /Dest [14 0 R /Fit] /Next 24 0 R>>")
          .add(24, "<</Title 25 0 R /A <</S /GoTo /D [14 0 R /Fit]>>>>")
          .add(25, "(By reference)")
          .build();
  ASSERT_OK_AND_ASSIGN(toc::Toc toc, doc.get_toc());
  EXPECT_EQ(toc.entries, (std::vector<TocType>{{1, "AB", 1}, {1, "C", 3}, {1, "caf\xC3\xA9", 4},
                                               {1, "By reference", 4}}));
  EXPECT_EQ(toc.errors, std::vector<std::string>{
                            "Title encoded UTF16_BE [254, 255, 0, 65, 0] has invalid length!"});
}

TEST(Toc, LoopsInOutlinesAndNameTreesEnd) {
  Document doc = with_pages("/Dests 30 0 R")
                     .add(3, "<</First 20 0 R>>")
                     .add(30, "<</Kids [30 0 R 31 0 R]>>")
                     .add(31, "<</Kids [30 0 R] /Names [(n) [13 0 R /Fit]]>>")
                     .add(20, "<</Title (A) /Dest [11 0 R /Fit] /Next 21 0 R /First 20 0 R>>")
                     .add(21, "<</Title (B) /Dest (n) /Next 20 0 R>>")
                     .build();
  EXPECT_EQ(toc_of(std::move(doc)), (std::vector<TocType>{{1, "A", 1}, {1, "B", 3}}));
}

TEST(Toc, Failures) {
  Document no_outlines = DocBuilder().add(1, "<</Type /Catalog>>").build();
  auto missing = no_outlines.get_toc();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "A required dictionary key was not found");

  Document empty = with_pages().add(3, "<</Type /Outlines>>").build();
  ASSERT_OK_AND_ASSIGN(toc::Toc toc, empty.get_toc());
  EXPECT_TRUE(toc.entries.empty());
  EXPECT_TRUE(toc.errors.empty());

  Document root_first_missing = with_pages().add(3, "<</First 99 0 R>>").build();
  EXPECT_OK(root_first_missing.get_toc());

  Document child_missing = with_pages()
                               .add(3, "<</First 20 0 R>>")
                               .add(20, "<</Title (A) /Dest [11 0 R] /First 99 0 R>>")
                               .build();
  EXPECT_ERROR_CODE(child_missing.get_toc(), ErrorKind::ObjectNotFound);
  Document child_wrong = with_pages()
                             .add(3, "<</First 20 0 R>>")
                             .add(20, "<</Title (A) /Dest [11 0 R] /First 5>>")
                             .build();
  EXPECT_ERROR_CODE(child_wrong.get_toc(), ErrorKind::Type);

  Document bad_tree = with_pages("/Dests <</Names 7>>").add(3, "<</First 20 0 R>>").build();
  EXPECT_ERROR_CODE(bad_tree.get_toc(), ErrorKind::Type);
}

TEST(Outline, ItemErrorsAndStructure) {
  Document doc = with_pages().add(3, "<<>>").build();
  destinations::NamedDestinations names;
  auto item = [&](const char* text) { return doc.get_outline(*testing::obj(text).if_dict(), names); };
  EXPECT_ERROR_CODE(item("<</Title (x)>>"), ErrorKind::DictKey);
  EXPECT_ERROR_CODE(item("<</A <<>> /Title (x)>>"), ErrorKind::DictKey);
  EXPECT_ERROR_CODE(item("<</A <</S (GoTo)>> /Title (x)>>"), ErrorKind::Type);
  EXPECT_ERROR_CODE(item("<</A <</S /GoT#FF>> /Title (x)>>"), ErrorKind::UTF8);
  auto uri = item("<</A <</S /URI>> /Title (x)>>");
  ASSERT_FALSE(uri);
  EXPECT_EQ(uri.error().to_string(), "Invalid command: Expected GoTo or GoToR");
  auto name = item("<</Dest /Chapter /Title (x)>>");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().to_string(), "Invalid command: Unexpected destination /Chapter");
  ASSERT_OK_AND_ASSIGN(auto unknown, item("<</Dest (nowhere) /Title (x)>>"));
  EXPECT_FALSE(unknown);
  ASSERT_OK_AND_ASSIGN(auto entry, item("<</Dest [11 0 R /Fit 1 2] /Title (x)>>"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->if_entry()->entries().debug_string(), "<</Title (x)/Page 11 0 R/Type /Fit>>");
}

TEST(TocType, DebugForm) {
  std::vector<TocType> entries{{1, "Intro \"A\"\n", 3}, {2, "B\\", 4}};
  EXPECT_EQ(toc::debug_string(entries),
            "[TocType { level: 1, title: \"Intro \\\"A\\\"\\n\", page: 3 }, "
            "TocType { level: 2, title: \"B\\\\\", page: 4 }]");
}

}  // namespace
}  // namespace pdfweave
