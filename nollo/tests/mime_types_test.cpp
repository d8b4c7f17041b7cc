/*
 * Checks the two ways of typing a file: by the extension of its name and by the first bytes of its
 * content. Both suites are parameterised, so a new case is a new row. The extension suite feeds
 * the result of extension_of into from_extension; the content suite hands small built heads to
 * sniff and compares the class and extension it names, or expects no result.
 */
#include "nollo/fileops/mime_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace mime = nollo::fileops::mime_types;
using namespace std::string_view_literals;

struct ExtensionCase {
  std::string file_name;
  std::string mime_type;
  // GoogleTest finds this by argument-dependent lookup and prints the file name in place of the
  // whole struct.
  friend void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.file_name; }
};

class MimeFromExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(MimeFromExtension, LooksUpTheLastExtensionIgnoringCase) {
  // Names without a usable extension, such as "Makefile", ".profile" and "trailing.", take the
  // same path and must end as application/octet-stream.
  EXPECT_EQ(mime::from_extension(mime::extension_of(GetParam().file_name)), GetParam().mime_type);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MimeFromExtension,
    ::testing::Values(
        ExtensionCase{"paper.pdf", "application/pdf"},
        ExtensionCase{"PAPER.PDF", "application/pdf"},
        ExtensionCase{"letter.docx",
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        ExtensionCase{"novel.epub", "application/epub+zip"},
        ExtensionCase{"notes.md", "text/markdown"},
        ExtensionCase{"notes.MarkDown", "text/markdown"}, ExtensionCase{"page.htm", "text/html"},
        ExtensionCase{"page.html", "text/html"}, ExtensionCase{"readme.txt", "text/plain"},
        ExtensionCase{"archive.tar.gz", "application/gzip"},
        ExtensionCase{"data.xyz", "application/octet-stream"},
        ExtensionCase{"Makefile", "application/octet-stream"},
        ExtensionCase{".profile", "application/octet-stream"},
        ExtensionCase{"trailing.", "application/octet-stream"},
        ExtensionCase{"caf\xC3\xA9.p\xC3\xA9", "application/octet-stream"}),
    [](const auto& info) {
      // GoogleTest needs unique names of letters, digits and underscores, so other bytes become
      // '_' and the index is added: "paper.pdf" at index 0 gives "paper_pdf_0".
      std::string name;
      for (char c : info.param.file_name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(info.index);
    });

std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A ZIP local file header whose first member is `name` holding `content` (stored).
std::vector<unsigned char> zip_with_first_member(std::string_view name, std::string_view content) {
  // The signature and 22 zero bytes fill offsets 0 to 25, so the little-endian name length lands
  // at 26 and the name at 30. For "mimetype" the length bytes are 8 and 0, and the content starts
  // at 38. The high byte is fixed at 0, so `name` may have at most 255 bytes.
  std::string header("PK\x03\x04", 4);
  header += std::string(22, '\0');
  header += static_cast<char>(name.size());
  header += '\0';
  header += std::string(2, '\0');
  return bytes(header + std::string(name) + std::string(content));
}

struct SniffCase {
  std::string name;
  std::vector<unsigned char> head;
  std::string matcher_type;  // empty: nothing recognised
  std::string extension;
  friend void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.name; }
};

class Sniffing : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, NamesTheContentClassAndUsualExtension) {
  const auto found = mime::sniff(GetParam().head);
  if (GetParam().matcher_type.empty()) {
    EXPECT_FALSE(found.has_value());
    return;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->matcher_type, GetParam().matcher_type);
  EXPECT_EQ(found->extension, GetParam().extension);
}

// The sv suffix keeps the zero bytes inside a head, where a plain C string would end at the first.
// In the Mp4 and Elf heads the letters f and E are written as escapes because they are hex digits
// and would join the escape before them.
INSTANTIATE_TEST_SUITE_P(
    Heads, Sniffing,
    ::testing::Values(
        SniffCase{"Pdf", bytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"sv), "Archive", "pdf"},
        SniffCase{"Epub", zip_with_first_member("mimetype", "application/epub+zip"), "Book",
                  "epub"},
        SniffCase{"Docx", zip_with_first_member("[Content_Types].xml", "<Types/>word/document.xml"),
                  "Doc", "docx"},
        SniffCase{"PlainZip", zip_with_first_member("a.txt", "hello"), "Archive", "zip"},
        SniffCase{"Png", bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv), "Image", "png"},
        SniffCase{"Wav", bytes("RIFF\x24\0\0\0WAVEfmt "sv), "Audio", "wav"},
        SniffCase{"Mp4", bytes("\0\0\0\x18\x66typisom"sv), "Video", "mp4"},
        SniffCase{"Woff2", bytes("wOF2\0\1\0\0"sv), "Font", "woff2"},
        SniffCase{"Elf", bytes("\x7F\x45LF\2\1\1"sv), "App", "elf"},
        SniffCase{"Html", bytes("<!DOCTYPE html><html>"sv), "Text", "html"},
        SniffCase{"Markdown", bytes("# Title\n\nSome text.\n"sv), "", ""},
        SniffCase{"Empty", {}, "", ""},  //
        SniffCase{"TruncatedMagic", bytes("%PD"sv), "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
