// Files that hold far more than their size allows fail to load with the text of the budget they
// ran out of, instead of taking the machine's memory; well-formed files of the same shapes load.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "pdfweave/document.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

namespace hostile = testing::hostile;

struct BudgetCase {
  const char* name;
  std::function<std::string()> make;
  std::string error;  // the start of the error's text
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class LoadBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(LoadBudget, RefusesTheDocument) {
  std::string file = GetParam().make();
  auto doc = Document::load_mem(file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), ErrorKind::IO);
  EXPECT_EQ(doc.error().to_string().rfind(GetParam().error, 0), 0u) << doc.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, LoadBudget,
    ::testing::Values(
        BudgetCase{"MembersSharingOneArray", [] { return hostile::objstm_shared_array(); },
                   "the members of object stream 2 0 overlap: reading them takes more than its "
                   "budget of"},
        BudgetCase{"MembersSharingOneString",
                   [] {
                     testing::PdfWriter w;
                     std::string index;
                     for (int i = 0; i < 2000; ++i) index += fmt::format("{} 0 ", 10 + i);
                     w.add_stream(
                         fmt::format("/Type /ObjStm /N 2000 /First {} /Filter /FlateDecode",
                                     index.size()),
                         testing::deflate(index + "(" + std::string(1 << 20, 'a') + ")"));
                     return w.build(1);
                   },
                   "the members of object stream 1 0 overlap"},
        BudgetCase{"TooManyValues", [] { return hostile::objstm_many_values(); },
                   "objects of this "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadBudget, ManyMembersOfAWellFormedObjectStreamLoad) {
  testing::PdfWriter w;
  w.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.put(2, "<< /Type /Pages /Kids [10 0 R 5009 0 R] /Count 2 >>");
  std::vector<std::pair<std::uint32_t, std::string>> members;
  for (std::uint32_t n = 10; n < 5010; ++n) {
    members.emplace_back(n,
                         fmt::format("<< /Type /Page /Parent 2 0 R /Index {} /Kids [1 2 3] >>", n));
  }
  w.add_object_stream(members);
  w.finish_with_xref_stream();
  ASSERT_OK_AND_ASSIGN(Document doc, Document::load_mem(w.bytes));
  EXPECT_EQ(doc.get_pages().size(), 2u);
  ASSERT_OK_AND_ASSIGN(const Dictionary* last, doc.get_dictionary({5009, 0}));
  EXPECT_EQ(last->find("Index")->debug_string(), "5009");
  EXPECT_TRUE(doc.diagnostics.empty());
}

// A cross-reference stream that lists more entries than its file has bytes is worth no more
// than its file: past the budget the section is dropped with a warning and the table is
// rebuilt from the objects the file holds, which then load.
TEST(LoadBudget, CrossReferenceEntriesPastTheFilesWorthAreNotKept) {
  std::string file = hostile::xref_index_pairs(20000, 40);
  ASSERT_GT(20000u * 40u, limits::xref_entry_budget_for(file.size()));
  ASSERT_OK_AND_ASSIGN(Document doc, Document::load_mem(file));
  EXPECT_LE(doc.reference_table.entries.size(), 10u);
  EXPECT_EQ(doc.get_pages().size(), 1u);
  bool said = false;
  for (const auto& d : doc.diagnostics.entries()) {
    said = said || d.text.starts_with("cross-reference streams list more entries than this ");
  }
  EXPECT_TRUE(said);
  // The same shape within the budget keeps its entries.
  ASSERT_OK_AND_ASSIGN(Document small, Document::load_mem(hostile::xref_index_pairs(20, 50)));
  EXPECT_GT(small.reference_table.entries.size(), 1000u);
}

}  // namespace
}  // namespace pdfweave
