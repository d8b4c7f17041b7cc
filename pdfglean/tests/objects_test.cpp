/*
 * Checks the helpers that read typed values out of pdfweave objects and dictionaries, down to the
 * exact error text of failures. The fixture builds a small PDF in memory, loads it and keeps one
 * dictionary that holds direct values, references and deliberately unfit entries. Both tests read
 * from that dictionary, and much of what they pin down is which helpers follow references.
 */
#include "pdfglean/objects.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PdfWriter b;
    int arr = b.add("[1 2.5 3 4 5]");
    int name = b.add("/Helvetica");
    int dict = b.add("<< /Box " + testing::ref(arr) + " /Refs [" + testing::ref(name) +
                     " 7] /Five [0 0 612 792 9]"
                     " /Name " +
                     testing::ref(name) + " /NotName (x) /Int 3 /IntRef " + testing::ref(arr) +
                     " /Dangling 99 0 R /Ints [1 2 3] /Mixed [1 2.0] >>");
    doc_ = testing::load(b.build(b.add("<< /Type /Catalog >>")));
    // Taken only once doc_ holds the loaded document, since dict_ is a borrowed pointer into it.
    dict_ = *doc_.get_dictionary({static_cast<uint32_t>(dict), 0});
  }
  pdfweave::Document doc_;
  const pdfweave::Dictionary* dict_ = nullptr;
};

TEST_F(ObjectsTest, NumbersAndLists) {
  EXPECT_EQ(*as_num(pdfweave::Object::integer(3)), 3.0);
  EXPECT_EQ(*as_num(pdfweave::Object::real(3.0f)), 3.0);
  EXPECT_EQ(as_num(pdfweave::Object::name("x")).error(), "not a number");
  EXPECT_EQ(get_opt_floats(doc_, *dict_, "Box"),
            (std::vector<double>{1, 2.5, 3, 4, 5}));  // through a reference
  // The fifth number, 9, is dropped here, while get_opt_floats below keeps all five.
  EXPECT_EQ(get_opt_four_floats(doc_, *dict_, "Five"), (std::array<double, 4>{0, 0, 612, 792}));
  EXPECT_EQ(get_opt_floats(doc_, *dict_, "Five")->size(), 5u);
  EXPECT_FALSE(get_opt_floats(doc_, *dict_, "Refs").has_value());  // elements are not dereferenced
  EXPECT_EQ(opt_objects(doc_, *dict_->find("Refs"))->at(0)->if_name()->bytes, "Helvetica");
  EXPECT_EQ(*get_i64s(doc_, *dict_, "Ints"), (std::vector<int64_t>{1, 2, 3}));
  // One real among the integers fails the whole list, even though 2.0 has an integral value.
  EXPECT_EQ(get_i64s(doc_, *dict_, "Mixed").error(), "wrong type");
}

TEST_F(ObjectsTest, RequiredLookupsNameTheirFailure) {
  EXPECT_EQ(*get_i64(*dict_, "Int"), 3);
  EXPECT_EQ(get_i64(*dict_, "IntRef").error(), "wrong type");  // no reference is followed
  EXPECT_EQ(get_i64(*dict_, "Absent").error(), "Absent");
  EXPECT_EQ(get_dict(doc_, *dict_, "Absent").error(), "Absent");
  EXPECT_EQ(get_dict(doc_, *dict_, "Int").error(), "wrong type");
  EXPECT_EQ(get_dict(doc_, *dict_, "Dangling").error(), "missing object reference");
  EXPECT_EQ(*get_name_string(doc_, *dict_, "Name"), "Helvetica");
  EXPECT_EQ(get_name_string(doc_, *dict_, "NotName").error(), "name");
  EXPECT_EQ(get_name_string(doc_, *dict_, "Absent").error(), "deref");
  // A missing key is a success that holds a null pointer, not an error.
  EXPECT_EQ(*maybe_get_obj(doc_, *dict_, "Absent"), nullptr);
}

}  // namespace
}  // namespace pdfglean
