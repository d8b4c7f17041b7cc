#pragma once
// Builds documents in memory from objects written in PDF syntax.

#include <string>

#include <gtest/gtest.h>

#include "pdfweave/document.hpp"
#include "pdfweave/parser.hpp"

namespace pdfweave::testing {

/// The object written as `text` (which must parse).
inline Object obj(const std::string& text) {
  auto parsed = parser::_direct_object(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->first : Object();
}

/// A stream with the dictionary written as `dict` and the given content.
inline Object stream(const std::string& dict, const std::string& content) {
  Stream s;
  s.dict = *obj(dict).if_dict();
  s.set_content(content);
  return Object(std::move(s));
}

/// Adds objects by number (generation 0) and sets the trailer's Root to object 1.
class DocBuilder {
 public:
  DocBuilder& add(std::uint32_t number, Object object) {
    doc.objects.insert_or_assign(ObjectId{number, 0}, std::move(object));
    return *this;
  }
  DocBuilder& add(std::uint32_t number, const std::string& text) { return add(number, obj(text)); }
  Document build() {
    if (!doc.trailer.has("Root")) doc.trailer.set("Root", Object::reference(1, 0));
    return std::move(doc);
  }
  Document doc;
};

}  // namespace pdfweave::testing
