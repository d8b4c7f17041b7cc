/*
 * Tells a file's type in two independent ways: from the extension in its name and from signature
 * bytes in its first block. The extension way cuts the suffix, lower-cases it and looks it up by
 * binary search in a sorted table, falling back to kOctetStream. The byte way tries ZIP archives
 * first, then RIFF and ISO media containers, then a flat signature table, and gives nullopt when
 * nothing fits. The two can name one format differently, such as audio/wav by extension and
 * audio/x-wav by bytes, so their MIME strings are not interchangeable keys.
 */
#include "nollo/fileops/mime_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace nollo::fileops::mime_types {
namespace {

using namespace std::string_view_literals;

// Extension to MIME type, sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 86> kByExtension = {{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"azw3", "application/vnd.amazon.ebook"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c++"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"exe", "application/x-msdownload"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"java", "text/x-java-source"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"key", "application/vnd.apple.keynote"},
    {"m4a", "audio/mp4"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"mkv", "video/x-matroska"},
    {"mobi", "application/x-mobipocket-ebook"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"numbers", "application/vnd.apple.numbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pages", "application/vnd.apple.pages"},
    {"pdf", "application/pdf"},
    {"php", "application/x-httpd-php"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rs", "text/x-rust"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"sqlite", "application/vnd.sqlite3"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ts", "text/typescript"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "application/yaml"},
    {"zip", "application/zip"},
}};

// The lookup in from_extension relies on this order, and a misplaced entry stops the build here.
// Order is by byte, so digits come before letters ("7z" before "aac") and a prefix before its
// longer form ("woff" before "woff2"). Equal neighbours pass the check, and the lookup would then
// find the first of them.
static_assert(std::ranges::is_sorted(kByExtension, {},
                                     &std::pair<std::string_view, std::string_view>::first));

using Bytes = std::span<const unsigned char>;

bool starts_with(Bytes head, std::size_t offset, std::string_view magic) {
  // Must come before the comparison, which reads magic.size() bytes from offset without checking
  // bounds itself. A head that is too short counts as no match: "ustar" at 257 needs at least 262
  // bytes.
  if (head.size() < offset + magic.size()) return false;
  // Plain char may be signed, so 0xFF in a signature could compare as -1 against 255; the cast
  // puts both sides in the range 0 to 255.
  return std::equal(magic.begin(), magic.end(), head.begin() + offset,
                    [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

// Searches the whole head, not one position. The view carries its length, so NUL bytes in binary
// data do not end the search.
bool contains(Bytes head, std::string_view needle) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  return text.find(needle) != std::string_view::npos;
}

// ZIP containers are told apart by their first member ("mimetype" of the open formats) or by
// the member folders that appear near the start.
std::optional<Sniffed> sniff_zip(Bytes head) {
  // A ZIP local header has 30 fixed bytes, then the member's name, then its data. With "mimetype"
  // as the first member, stored uncompressed and without an extra field, name and content run
  // together, so one comparison from offset 30 covers both.
  if (starts_with(head, 30, "mimetypeapplication/epub+zip")) {
    return Sniffed{"Book", "application/epub+zip", "epub"};
  }
  if (starts_with(head, 30, "mimetypeapplication/vnd.oasis.opendocument.text")) {
    return Sniffed{"Doc", "application/vnd.oasis.opendocument.text", "odt"};
  }
  if (starts_with(head, 30, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet")) {
    return Sniffed{"Doc", "application/vnd.oasis.opendocument.spreadsheet", "ods"};
  }
  if (starts_with(head, 30, "mimetypeapplication/vnd.oasis.opendocument.presentation")) {
    return Sniffed{"Doc", "application/vnd.oasis.opendocument.presentation", "odp"};
  }
  // Member names stay readable in ZIP headers even when the data is compressed, so a plain text
  // search finds them. Only names within the head count, and when several of these folders appear
  // the earliest test wins.
  if (contains(head, "word/")) {
    return Sniffed{"Doc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                   "docx"};
  }
  if (contains(head, "xl/")) {
    return Sniffed{"Doc", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                   "xlsx"};
  }
  if (contains(head, "ppt/")) {
    return Sniffed{
        "Doc", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"};
  }
  // Reached by every other archive, including an Office document whose telling folder lies beyond
  // the head. The result is therefore never nullopt once the ZIP signature has matched.
  return Sniffed{"Archive", "application/zip", "zip"};
}

// One signature and the answer it gives. The bytes need an explicit length, hence the sv suffix in
// the table: "\0asm" built from a bare pointer would have length 0 and match every file.
struct Magic {
  // Counted from the start of the file; not zero where a format puts its mark further in.
  std::size_t offset;
  std::string_view bytes;
  Sniffed found;
};

// Checked in order; the first match wins.
constexpr std::array<Magic, 41> kMagic = {{
    {0, "%PDF-"sv, {"Archive", "application/pdf", "pdf"}},
    {0, "\x1F\x8B"sv, {"Archive", "application/gzip", "gz"}},
    {0, "BZh"sv, {"Archive", "application/x-bzip2", "bz2"}},
    {0, "\xFD\x37\x7A\x58\x5A\x00"sv, {"Archive", "application/x-xz", "xz"}},
    {0, "7z\xBC\xAF\x27\x1C"sv, {"Archive", "application/x-7z-compressed", "7z"}},
    {0, "Rar!\x1A\x07"sv, {"Archive", "application/vnd.rar", "rar"}},
    {0, "\x28\xB5\x2F\xFD"sv, {"Archive", "application/zstd", "zst"}},
    {257, "ustar"sv, {"Archive", "application/x-tar", "tar"}},
    {0, "{\\rtf"sv, {"Archive", "application/rtf", "rtf"}},
    {0, "%!PS"sv, {"Archive", "application/postscript", "ps"}},
    {0, "SQLite format 3\0"sv, {"Archive", "application/vnd.sqlite3", "sqlite"}},
    {60, "BOOKMOBI"sv, {"Book", "application/x-mobipocket-ebook", "mobi"}},
    {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, {"Doc", "application/msword", "doc"}},
    {0, "\x89PNG\r\n\x1A\n"sv, {"Image", "image/png", "png"}},
    {0, "\xFF\xD8\xFF"sv, {"Image", "image/jpeg", "jpg"}},
    {0, "GIF87a"sv, {"Image", "image/gif", "gif"}},
    {0, "GIF89a"sv, {"Image", "image/gif", "gif"}},
    {0, "BM"sv, {"Image", "image/bmp", "bmp"}},
    {0, "II*\0"sv, {"Image", "image/tiff", "tif"}},
    {0, "MM\0*"sv, {"Image", "image/tiff", "tif"}},
    {0, "8BPS"sv, {"Image", "image/vnd.adobe.photoshop", "psd"}},
    {0, "\0\0\1\0"sv, {"Image", "image/vnd.microsoft.icon", "ico"}},
    {0, "ID3"sv, {"Audio", "audio/mpeg", "mp3"}},
    {0, "fLaC"sv, {"Audio", "audio/x-flac", "flac"}},
    {0, "OggS"sv, {"Audio", "audio/ogg", "ogg"}},
    {0, "MThd"sv, {"Audio", "audio/midi", "mid"}},
    {0, "\x1A\x45\xDF\xA3"sv, {"Video", "video/x-matroska", "mkv"}},
    {0, "wOFF"sv, {"Font", "application/font-woff", "woff"}},
    {0, "wOF2"sv, {"Font", "application/font-woff", "woff2"}},
    {0, "OTTO"sv, {"Font", "application/font-sfnt", "otf"}},
    {0, "\0\1\0\0\0"sv, {"Font", "application/font-sfnt", "ttf"}},
    {0, "\0asm"sv, {"App", "application/wasm", "wasm"}},
    {0, "\x7F\x45\x4C\x46"sv, {"App", "application/x-executable", "elf"}},
    {0, "MZ"sv, {"App", "application/vnd.microsoft.portable-executable", "exe"}},
    {0, "\xCA\xFE\xBA\xBE"sv, {"App", "application/java", "class"}},
    {0, "\xCF\xFA\xED\xFE"sv, {"App", "application/x-mach-binary", "macho"}},
    {0, "<!DOCTYPE html"sv, {"Text", "text/html", "html"}},
    {0, "<!doctype html"sv, {"Text", "text/html", "html"}},
    {0, "<html"sv, {"Text", "text/html", "html"}},
    {0, "<?xml"sv, {"Text", "text/xml", "xml"}},
    {0, "#!"sv, {"Text", "text/x-shellscript", "sh"}},
}};

// RIFF and ISO media containers name their kind a few bytes in.
std::optional<Sniffed> sniff_container(Bytes head) {
  // Bytes 4 to 7 of a RIFF file hold a size, so the form name is read at offset 8. An unlisted
  // form returns nothing here and sniff goes on to the signature table.
  if (starts_with(head, 0, "RIFF")) {
    if (starts_with(head, 8, "WAVE")) return Sniffed{"Audio", "audio/x-wav", "wav"};
    if (starts_with(head, 8, "AVI ")) return Sniffed{"Video", "video/x-msvideo", "avi"};
    if (starts_with(head, 8, "WEBP")) return Sniffed{"Image", "image/webp", "webp"};
  }
  // The first four bytes are the box's size, then comes "ftyp", then the four-byte major brand at
  // offset 8. Trailing spaces in "M4A " and "qt  " belong to the brand.
  if (starts_with(head, 4, "ftyp")) {
    if (starts_with(head, 8, "M4A ")) return Sniffed{"Audio", "audio/m4a", "m4a"};
    if (starts_with(head, 8, "qt  ")) return Sniffed{"Video", "video/quicktime", "mov"};
    if (starts_with(head, 8, "heic") || starts_with(head, 8, "mif1")) {
      return Sniffed{"Image", "image/heif", "heif"};
    }
    // Any other brand counts as MP4, as does a head that ends right after "ftyp".
    return Sniffed{"Video", "video/mp4", "mp4"};
  }
  return std::nullopt;
}

}  // namespace

// Expects a bare name: given a path, a dot in a folder name could be taken for the extension's.
// "a.tar.gz" gives "gz", while ".bashrc", "README" and "name." give an empty view. The case is
// kept, and the result points into file_name's characters, so it must not outlive them.
std::string_view extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

// Takes the extension without its dot, in any case: "PDF" finds "pdf".
std::string from_extension(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) {
    // The table's keys are all ASCII, so a non-ASCII byte can't match. Leaving here also keeps
    // such bytes away from tolower, whose result for them depends on the locale.
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(kOctetStream);
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const auto it = std::ranges::lower_bound(kByExtension, std::string_view(lower), {},
                                           &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first key not less than the one sought, which need not be equal: "jpe"
  // lands on "jpeg", and "zzz" on the end. Both checks are needed, the end check first.
  if (it != kByExtension.end() && it->first == lower) return std::string(it->second);
  return std::string(kOctetStream);
}

// Copes with a head of any length; an empty one gives nullopt, since no signature is empty. A
// longer head lets more formats be recognised.
std::optional<Sniffed> sniff(std::span<const unsigned char> head) {
  if (starts_with(head, 0, "PK\x03\x04"sv)) return sniff_zip(head);
  if (auto found = sniff_container(head)) return found;
  // Table order decides when signatures at different offsets both match. A tar archive begins with
  // its first member's name, so one starting with "BM" also fits the bitmap entry, but the tar
  // entry stands earlier and wins.
  for (const Magic& magic : kMagic) {
    if (starts_with(head, magic.offset, magic.bytes)) return magic.found;
  }
  return std::nullopt;
}

}  // namespace nollo::fileops::mime_types
