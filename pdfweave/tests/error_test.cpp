/*
 * Pins the wording of the library's errors. Each error has a display text, meant to be read as a
 * sentence, and a debug text, which shows the kind with its payload. A table runs both forms over
 * the error constructors, and the tests after it check the texts of the nested cross-reference,
 * decryption and I/O errors directly. The comparisons are exact except for text that comes from
 * the system.
 */
#include "pdfweave/error.hpp"

#include <gtest/gtest.h>

namespace pdfweave {
namespace {

using error::IoError;
using error::XrefError;

// Holds a ready-made Error, so a row covers the constructor together with both of its texts.
struct ErrorCase {
  const char* name;
  Error error;
  const char* display;
  const char* debug;
};

class ErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorText, DisplayAndDebugForms) {
  EXPECT_EQ(GetParam().error.to_string(), GetParam().display);
  EXPECT_EQ(GetParam().error.debug_string(), GetParam().debug);
}

// A kind without payload prints just its name in debug form, as in "Header"; one with a payload
// adds it, as in "Offset(1234)". Text payloads are quoted and escaped there: the quotes around
// font appear as they are in the display form but with backslashes in the debug form. A wrapped
// error differs by kind in what it displays: Xref puts the inner text in parentheses after its own
// sentence, while IO and Decryption show the inner text alone.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ErrorText,
    ::testing::Values(
        ErrorCase{"ContentDecode", Error::content_decode(), "Could not decode content",
                  "ContentDecode"},
        ErrorCase{"DictKey", Error::dict_key(), "A required dictionary key was not found",
                  "DictKey"},
        ErrorCase{"Header", Error::header(), "Invalid file header", "Header"},
        ErrorCase{"IO", Error::io(IoError::unexpected_eof()), "failed to fill whole buffer",
                  "IO(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
        ErrorCase{"ObjectIdMismatch", Error::object_id_mismatch(),
                  "The object id found did not match the requested object", "ObjectIdMismatch"},
        ErrorCase{"ObjectNotFound", Error::object_not_found(), "A required object was not found",
                  "ObjectNotFound"},
        ErrorCase{"Offset", Error::offset(1234), "Invalid file offset: 1234", "Offset(1234)"},
        ErrorCase{"PageNumberNotFound", Error::page_number_not_found(7),
                  "Page number 7 could not be found", "PageNumberNotFound(7)"},
        ErrorCase{"Parse", Error::parse(17), "Invalid object at byte 17", "Parse { offset: 17 }"},
        ErrorCase{"ReferenceLimit", Error::reference_limit(),
                  "Could not dereference an object; possible reference loop", "ReferenceLimit"},
        ErrorCase{"BracketLimit", Error::bracket_limit(), "Too deep embedding of ()'s.",
                  "BracketLimit"},
        ErrorCase{"Trailer", Error::trailer(), "Invalid file trailer", "Trailer"},
        ErrorCase{"Type", Error::type(), "An object does not have the expected type", "Type"},
        ErrorCase{"UTF8", Error::utf8(), "UTF-8 error", "UTF8"},
        ErrorCase{"Syntax", Error::syntax("missing \"font\" operand"),
                  "Syntax error: missing \"font\" operand",
                  "Syntax(\"missing \\\"font\\\" operand\")"},
        ErrorCase{"XrefPrevStart", Error::xref(XrefError::PrevStart),
                  "Invalid cross-reference table (invalid start value in Prev field)",
                  "Xref(PrevStart)"},
        ErrorCase{"XrefParse", Error::xref(XrefError::Parse),
                  "Invalid cross-reference table (could not parse xref)", "Xref(Parse)"},
        ErrorCase{"Invalid", Error::invalid("Expected GoTo or GoToR"),
                  "Invalid command: Expected GoTo or GoToR", "Invalid(\"Expected GoTo or GoToR\")"},
        ErrorCase{"NoOutlines", Error::no_outlines(), "PDF document has no Outlines", "NoOutlines"},
        ErrorCase{"Decryption",
                  Error::decryption(encryption::DecryptionError::MissingOwnerPassword),
                  "missing the owner password (/O)", "Decryption(MissingOwnerPassword)"}),
    [](const auto& info) { return info.param.name; });

// These are the bare inner texts. The table above shows PrevStart and Parse again inside the
// sentence of the outer error, so a change of either wording touches both places.
TEST(XrefErrorText, AllKinds) {
  EXPECT_EQ(error::to_string(XrefError::Parse), "could not parse xref");
  EXPECT_EQ(error::to_string(XrefError::Start), "invalid start value");
  EXPECT_EQ(error::to_string(XrefError::PrevStart), "invalid start value in Prev field");
  EXPECT_EQ(error::to_string(XrefError::StreamStart), "invalid stream start value");
}

// Calls to_string of the encryption namespace directly, without wrapping the value in an Error.
TEST(DecryptionErrorText, EveryKindHasItsText) {
  using encryption::DecryptionError;
  EXPECT_EQ(encryption::to_string(DecryptionError::MissingEncryptDictionary),
            "the /Encrypt dictionary is missing");
  EXPECT_EQ(encryption::to_string(DecryptionError::InvalidType),
            "unexpected type; document does not comply with the PDF standard");
  EXPECT_EQ(encryption::to_string(DecryptionError::UnsupportedEncryption),
            "the document uses an encryption scheme that is not supported");
}

// The errno value must survive in two ways: as the portable kind NotFound, which callers can
// branch on, and as the system's own message. The message is searched for rather than compared
// whole, which leaves room for further text around it.
TEST(IoErrorText, FromErrnoKeepsTheSystemText) {
  Error e = Error::io(IoError::from_errno(ENOENT));
  EXPECT_EQ(e.io_error()->kind, error::IoKind::NotFound);
  EXPECT_NE(e.to_string().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace pdfweave
