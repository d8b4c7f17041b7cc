// Generates the constant tables of the PDF text extractor from published data files that Debian
// packages ship:
//   - the Adobe Glyph List and the TeX glyph list (glyph name -> Unicode),
//   - the Adobe Dingbats X11 encoding file (code -> Unicode of the dingbats font),
//   - the AFM metrics of the 14 standard PDF fonts,
//   - the PostScript encoding vectors of the ghostscript resource files.
// Usage: gen_pdf_tables <glyphlist> <texglyphlist> <dingbats.enc.gz> <afm-dir> <ps-init-dir>
// <out-dir> The program checks the counts the extractor relies on and fails loudly when the data
// differs.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "gen_pdf_tables: %s\n", msg.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_gzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) die("cannot read " + path);
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  if (n < 0) die("cannot decompress " + path);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct Entry {
  std::string name;
  uint16_t value;
};

// "name;HHHH HHHH,HHHH" -> (name, first code unit). Lines starting with '#' are comments.
std::vector<Entry> read_glyph_list(const std::string& path) {
  std::vector<Entry> out;
  for (const auto& line : lines_of(read_file(path))) {
    if (line.empty() || line[0] == '#') continue;
    auto semi = line.find(';');
    if (semi == std::string::npos) die("bad glyph list line in " + path + ": " + line);
    std::string hex = line.substr(semi + 1, 4);
    out.push_back({line.substr(0, semi), static_cast<uint16_t>(std::stoul(hex, nullptr, 16))});
  }
  return out;
}

// The names whose value is a sequence of several characters.
std::size_t count_sequences(const std::string& path) {
  std::size_t n = 0;
  for (const auto& line : lines_of(read_file(path))) {
    if (line.empty() || line[0] == '#') continue;
    n += line.find(' ', line.find(';')) != std::string::npos ? 1 : 0;
  }
  return n;
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The values the extractor's table settles on where the lists disagree, or where Debian's TeX
// glyph list (texlive-base's texglyphlist.txt, version 2.95 of 2012) predates the list the
// table was pinned to: the 20 names that stand twice in it (the value a lookup returns), the
// private values of the TeX list's invalid code points, and the ligature names of later lists.
// Each is applied, and every one is checked again once the table is built.
const std::pair<const char*, uint16_t> kPinned[] = {
    // names that stand twice: the value the lookup returns
    {"Germandbls", 0x1E9E},
    {"Germandblssmall", 0xD803},
    {"SSsmall", 0xF773},
    {"arrowvertex", 0xF8E6},
    {"braceex", 0x007C},
    {"braceleftmid", 0xF8F2},
    {"bracerightmid", 0x2016},
    {"diamond", 0x2666},
    {"dotlessj", 0xF6BE},
    {"followsequal", 0x227D},
    {"heart", 0x2665},
    {"interrobangdown", 0xD80B},
    {"parenleftex", 0xF8EC},
    {"parenrightex", 0x007C},
    {"phi", 0x03D5},
    {"phi1", 0x03D5},
    {"precedesequal", 0x227C},
    {"triangleleft", 0x25B9},
    {"triangleright", 0x25B7},
    {"twelveudash", 0xD80C},
    // the TeX list's invalid code points
    {"emptyslot", 0xD801},
    {"altselector", 0xD802},
    {"FFsmall", 0xD804},
    {"FIsmall", 0xD805},
    {"FLsmall", 0xD806},
    {"FFIsmall", 0xD807},
    {"FFLsmall", 0xD808},
    {"capitalcompwordmark", 0xD809},
    {"ascendercompwordmark", 0xD80A},
    {"ringfitted", 0xD80D},
    // ligature and variant names of later TeX lists
    {"f_f", 0xFB00},
    {"f_i", 0xFB01},
    {"f_l", 0xFB02},
    {"f_f_i", 0xFB03},
    {"f_f_l", 0xFB04},
    {"hyphen.alt", 0x2010}};

// Values the data itself must give (not applied, only checked).
const std::pair<const char*, uint16_t> kChecked[] = {
    {"A", 0x0041},
    {"a", 0x0061},
    {"space", 0x0020},
    {"Asmall", 0xF761},
    {"apple", 0xF8FF},
    {"SS", 0x0053},
    {"ff", 0xFB00},
    {"fi", 0xFB01},
    {"dalethatafpatah", 0x05D3},
    {"lamedholamdageshhebrew", 0x05DC},
    {"lammeemjeeminitialarabic", 0xFEDF},
    {"shaddafathatanarabic", 0x0651},
    {"whitediamondcontainingblacksmalldiamond", 0x25C8}};

// The entries the table holds with the data of Debian 12 (4281 of the Adobe Glyph List, 277
// more names of its TeX glyph list, and the names of kPinned that list lacks). A change of the
// data changes it and fails the build.
constexpr std::size_t kGlyphTableEntries = 4564;

// The merged general table: one entry per name of either list, sorted by name (unsigned bytes),
// the pinned values applied.
std::vector<Entry> merge_glyph_lists(const std::vector<Entry>& agl, const std::vector<Entry>& tex) {
  std::map<std::string, uint16_t> values;
  for (const auto& e : agl) values.emplace(e.name, e.value);
  for (const auto& e : tex) values.emplace(e.name, e.value);  // the Adobe list's value first
  for (const auto& [name, value] : kPinned) values[name] = value;
  std::vector<Entry> out;
  for (const auto& [name, value] : values) out.push_back({name, value});
  return out;  // std::map orders std::string keys as unsigned bytes
}

void write_glyph_table(std::ostream& out, const std::string& symbol, const std::vector<Entry>& t) {
  out << "extern const GlyphEntry " << symbol << "[] = {\n";
  for (const auto& e : t) out << "    {" << cxx_string(e.name) << ", " << hex4(e.value) << "},\n";
  out << "};\nextern const std::size_t " << symbol << "Count = " << t.size() << ";\n\n";
}

std::optional<uint16_t> lookup(const std::vector<Entry>& table, const std::string& name);

// --- AFM metrics -------------------------------------------------------------------------------

struct Glyph {
  long code;
  long width;
  std::string name;
};
struct Font {
  std::string name;
  std::string scheme;
  std::vector<Glyph> glyphs;
};

Font read_afm(const std::string& path) {
  Font f;
  size_t declared = 0;
  for (const auto& line : lines_of(read_file(path))) {
    if (line.rfind("FontName ", 0) == 0) f.name = line.substr(9);
    if (line.rfind("EncodingScheme ", 0) == 0) f.scheme = line.substr(15);
    if (line.rfind("StartCharMetrics ", 0) == 0) declared = std::stoul(line.substr(17));
    if (line.rfind("C ", 0) != 0) continue;
    Glyph g{0, 0, {}};
    bool have_wx = false;
    std::istringstream fields(line);
    std::string item;
    while (std::getline(fields, item, ';')) {
      std::istringstream kv(item);
      std::string key;
      kv >> key;
      if (key == "C") kv >> g.code;
      if (key == "WX") {
        kv >> g.width;
        have_wx = true;
      }
      if (key == "N") kv >> g.name;
    }
    if (!have_wx || g.name.empty()) die("bad metrics line in " + path + ": " + line);
    f.glyphs.push_back(g);
  }
  if (f.glyphs.size() != declared) die("metrics count mismatch in " + path);
  return f;
}

// --- PostScript encoding vectors ---------------------------------------------------------------

std::vector<std::string> ps_tokens(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto delim = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '{' || c == '}' || c == '[' ||
           c == ']' || c == '%' || c == '/';
  };
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '{' || c == '}' || c == '[' || c == ']') {
      out.emplace_back(1, c);
      ++i;
      continue;
    }
    size_t start = i;
    if (c == '/') ++i;
    if (i < text.size() && text[i] == '/') ++i;  // immediately evaluated names (//true)
    while (i < text.size() && !delim(text[i])) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

using Vector = std::vector<std::string>;  // 256 names, "" for .notdef

// Evaluates the encoding definition "/<name> ... packedarray" of a ghostscript encoding file:
// literal names push themselves, "<Other> start count getinterval aload pop" pushes a slice of an
// encoding read before.
Vector read_ps_encoding(const std::string& path, const std::string& name,
                        const std::map<std::string, Vector>& known) {
  auto toks = ps_tokens(read_file(path));
  auto it = std::find(toks.begin(), toks.end(), "/" + name);
  if (it == toks.end()) die("no /" + name + " in " + path);
  Vector out;
  for (++it; it != toks.end() && *it != "packedarray" && *it != "]"; ++it) {
    const std::string& t = *it;
    if (t[0] == '/') {
      out.push_back(t == "/.notdef" ? "" : t.substr(1));
    } else if (known.count(t)) {
      if (toks.end() - it < 6 || it[3] != "getinterval") die("unexpected slice in " + path);
      long start = std::stol(it[1]), count = std::stol(it[2]);
      const Vector& src = known.at(t);
      for (long k = start; k < start + count; ++k) out.push_back(src.at(static_cast<size_t>(k)));
      it += 5;
    } else if (std::isdigit(static_cast<unsigned char>(t[0]))) {
      break;  // "256 packedarray"
    }
  }
  if (out.size() != 256)
    die(name + " in " + path + " has " + std::to_string(out.size()) + " slots");
  return out;
}

std::optional<uint16_t> lookup(const std::vector<Entry>& table, const std::string& name) {
  // Same search as the runtime lookup, so generated tables agree with it.
  size_t left = 0, right = table.size(), size = right;
  while (left < right) {
    size_t mid = left + size / 2;
    int cmp = table[mid].name.compare(name);
    if (cmp == 0) return table[mid].value;
    if (cmp > 0)
      right = mid;
    else
      left = mid + 1;
    size = right - left;
  }
  return std::nullopt;
}

void write_names(std::ostream& out, const std::string& symbol, const Vector& v) {
  out << "extern const std::string_view " << symbol << "[256] = {\n";
  for (size_t i = 0; i < 256; ++i) out << "    " << cxx_string(v[i]) << ",  // " << i << "\n";
  out << "};\n\n";
}

size_t count_named(const Vector& v) {
  return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](auto& s) { return !s.empty(); }));
}

void expect(bool ok, const std::string& what) {
  if (!ok) die("data check failed: " + what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7)
    die("usage: gen_pdf_tables glyphlist texglyphlist dingbats.enc.gz afm-dir ps-dir out-dir");
  const std::string out_dir = argv[6];

  auto agl = read_glyph_list(argv[1]);
  auto tex = read_glyph_list(argv[2]);
  expect(agl.size() == 4281, "the Adobe Glyph List holds 4281 names");
  expect(count_sequences(argv[1]) == 81,
         "81 names of the Adobe Glyph List stand for a sequence (their entries keep the first)");
  auto general = merge_glyph_lists(agl, tex);
  // Every surrogate-range value is one the lookup may return: 13 names yield one.
  expect(std::count_if(general.begin(), general.end(),
                       [](const Entry& e) { return e.value >= 0xD800 && e.value <= 0xDFFF; }) == 13,
         "13 glyph names yield a surrogate-range value");
  auto check_values = [&](const auto& list) {
    for (const auto& [name, value] : list) {
      auto got = lookup(general, name);
      expect(got && *got == value, std::string("glyph ") + name + " gives " + hex4(value));
    }
  };
  check_values(kPinned);
  check_values(kChecked);
  expect(general.size() == kGlyphTableEntries,
         "the glyph table holds " + std::to_string(kGlyphTableEntries) + " entries, not " +
             std::to_string(general.size()));

  // Dingbats: the code -> name of the font's own metrics joined with the code -> Unicode mapping.
  Font dingbats = read_afm(std::string(argv[4]) + "/ZapfDingbats.afm");
  std::map<long, uint16_t> dingbat_unicode;
  bool in_unicode = false;
  for (const auto& line : lines_of(read_gzip(argv[3]))) {
    if (line.rfind("STARTMAPPING", 0) == 0) in_unicode = line.find("unicode") != std::string::npos;
    if (line.rfind("ENDMAPPING", 0) == 0) in_unicode = false;
    if (!in_unicode || line.rfind("0x", 0) != 0) continue;
    std::istringstream fields(line);
    std::string code, uni;
    fields >> code >> uni;
    dingbat_unicode[std::stol(code, nullptr, 16)] =
        static_cast<uint16_t>(std::stoul(uni, nullptr, 16));
  }
  std::vector<Entry> zapf;
  for (const auto& g : dingbats.glyphs) {
    auto u = dingbat_unicode.find(g.code);
    if (u == dingbat_unicode.end()) die("dingbat " + g.name + " has no Unicode value");
    uint16_t v = u->second;
    // The X11 file predates Unicode 3.2 and gives the 14 bracket ornaments Apple's private-use
    // values U+F8D7..U+F8E4 (its comments name them); Unicode encodes them at U+2768..U+2775.
    if (v >= 0xF8D7 && v <= 0xF8E4) v = static_cast<uint16_t>(0x2768 + (v - 0xF8D7));
    zapf.push_back({g.name, v});
  }
  std::sort(zapf.begin(), zapf.end(), [](auto& a, auto& b) { return a.name < b.name; });
  expect(zapf.size() == 202, "the dingbats list holds 202 names");
  auto dingbats_in = [&](uint16_t low, uint16_t high) {
    return std::count_if(zapf.begin(), zapf.end(),
                         [&](const Entry& e) { return e.value >= low && e.value <= high; });
  };
  expect(dingbats_in(0x2701, 0x27BE) == 174, "174 dingbats lie in U+2701..U+27BE");
  expect(dingbats_in(0x2460, 0x2469) == 10, "ten dingbats are the circled digits");
  expect(dingbats_in(0x25A0, 0x25D7) == 6, "six dingbats are geometric shapes");
  expect(dingbats_in(0x2605, 0x2666) == 8, "eight dingbats are symbols of U+2605..U+2666");
  expect(lookup(zapf, "a71") == 0x25CF && lookup(zapf, "a206") == 0x2770 &&
             lookup(zapf, "a109") == 0x2660,
         "the dingbats a71, a206 and a109 give U+25CF, U+2770 and U+2660");

  {
    std::ofstream out(out_dir + "/glyph_tables_data.cpp");
    out << "// Generated by tools/pdf_tables from the Adobe Glyph List, the TeX glyph list and "
           "the\n"
           "// Adobe Dingbats encoding. Do not edit.\n"
           "#include \"pdfglean/glyph_tables_data.hpp\"\n\nnamespace pdfglean::data {\n\n";
    write_glyph_table(out, "kGlyphNames", general);
    write_glyph_table(out, "kZapfGlyphNames", zapf);
    out << "}  // namespace pdfglean::data\n";
  }

  // Standard 14 metrics, in the fixed order of the extractor.
  const char* kOrder[] = {"Courier-Bold",      "Courier-BoldOblique", "Courier-Oblique",
                          "Courier",           "Helvetica-Bold",      "Helvetica-BoldOblique",
                          "Helvetica-Oblique", "Helvetica",           "Symbol",
                          "Times-Bold",        "Times-BoldItalic",    "Times-Italic",
                          "Times-Roman",       "ZapfDingbats"};
  {
    std::ofstream out(out_dir + "/core_fonts_data.cpp");
    out << "// Generated by tools/pdf_tables from the AFM metrics of the 14 standard fonts. Do not "
           "edit.\n"
           "#include \"pdfglean/core_fonts.hpp\"\n\nnamespace pdfglean::core_fonts::data {\n\n";
    int index = 0;
    for (const char* name : kOrder) {
      Font f = read_afm(std::string(argv[4]) + "/" + name + ".afm");
      if (f.name != name) die("font file " + std::string(name) + " names " + f.name);
      std::size_t coded = static_cast<std::size_t>(std::count_if(
          f.glyphs.begin(), f.glyphs.end(), [](const Glyph& g) { return g.code != -1; }));
      const std::string n = name;
      std::pair<std::size_t, std::size_t> want =
          n == "Symbol"         ? std::pair<std::size_t, std::size_t>{190, 189}
          : n == "ZapfDingbats" ? std::pair<std::size_t, std::size_t>{202, 202}
                                : std::pair<std::size_t, std::size_t>{315, 149};
      expect(f.glyphs.size() == want.first && coded == want.second,
             n + " has its published glyph counts");
      out << "extern const CharMetrics kGlyphs" << index << "[] = {\n";
      for (const auto& g : f.glyphs)
        out << "    {" << g.code << ", " << g.width << ".0, " << cxx_string(g.name) << "},\n";
      out << "};\n";
      out << "extern const FontMetrics kFont" << index << " = {" << cxx_string(f.name) << ", "
          << cxx_string(f.scheme) << ", {kGlyphs" << index << ", " << f.glyphs.size() << "}};\n\n";
      ++index;
    }
    out << "extern const FontMetrics* const kFonts[14] = {";
    for (int i = 0; i < 14; ++i) out << (i ? ", " : "") << "&kFont" << i;
    out << "};\n\n}  // namespace pdfglean::core_fonts::data\n";
  }

  // Encodings from the PostScript encoding vectors.
  const std::string ps = argv[5];
  std::map<std::string, Vector> enc;
  enc["StandardEncoding"] = read_ps_encoding(ps + "/gs_std_e.ps", "StandardEncoding", enc);
  enc["ISOLatin1Encoding"] = read_ps_encoding(ps + "/gs_il1_e.ps", "ISOLatin1Encoding", enc);
  Vector win = read_ps_encoding(ps + "/gs_wan_e.ps", "WinAnsiEncoding", enc);
  Vector mac = read_ps_encoding(ps + "/gs_mro_e.ps", "MacRomanEncoding", enc);
  Vector expert = read_ps_encoding(ps + "/gs_mex_e.ps", "MacExpertEncoding", enc);
  Vector pdfdoc = read_ps_encoding(ps + "/gs_pdf_e.ps", "PDFDocEncoding", enc);
  for (auto* v : {&win, &mac, &expert})
    for (size_t i = 0; i < 32; ++i) (*v)[i].clear();
  // WinAnsi: codes from 0x7F up that the PDF table leaves unused show a bullet.
  for (size_t code : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) win[code] = "bullet";
  // MacRoman: the Mac OS Roman characters that the PDF table leaves out.
  const std::pair<size_t, const char*> kMacOsRoman[] = {
      {0xAD, "notequal"},    {0xB0, "infinity"},  {0xB2, "lessequal"}, {0xB3, "greaterequal"},
      {0xB6, "partialdiff"}, {0xB7, "summation"}, {0xB8, "product"},   {0xB9, "pi"},
      {0xBA, "integral"},    {0xBD, "Omega"},     {0xC3, "radical"},   {0xC5, "approxequal"},
      {0xC6, "Delta"},       {0xD7, "lozenge"},   {0xF0, "apple"}};
  for (auto [code, name] : kMacOsRoman) {
    expect(mac[code].empty(), "MacRoman slot " + std::to_string(code) + " is unused");
    mac[code] = name;
  }
  expect(count_named(win) == 224, "WinAnsiEncoding names 224 codes");
  expect(count_named(mac) == 223, "MacRomanEncoding names 223 codes");
  expect(count_named(expert) == 165, "MacExpertEncoding names 165 codes");

  std::vector<uint16_t> doc(256, 0);
  for (size_t i = 0; i < 256; ++i) {
    if (i < 0x18) {
      doc[i] = static_cast<uint16_t>(i);
      continue;
    }  // undefined: own value
    if (pdfdoc[i].empty()) continue;
    auto u = lookup(general, pdfdoc[i]);
    if (!u) die("PDFDocEncoding glyph " + pdfdoc[i] + " is not in the glyph list");
    doc[i] = *u;
  }
  for (const auto* v : {&win, &mac, &expert})
    for (const auto& n : *v)
      if (!n.empty() && !lookup(general, n))
        die("encoding glyph " + n + " is not in the glyph list");
  {
    std::ofstream out(out_dir + "/encodings_data.cpp");
    out << "// Generated by tools/pdf_tables from the PostScript encoding vectors. Do not edit.\n"
           "#include \"pdfglean/encodings.hpp\"\n\nnamespace pdfglean {\n\n";
    write_names(out, "STANDARD_ENCODING", enc["StandardEncoding"]);
    write_names(out, "WIN_ANSI_ENCODING", win);
    write_names(out, "MAC_ROMAN_ENCODING", mac);
    write_names(out, "MAC_EXPERT_ENCODING", expert);
    out << "extern const std::array<uint16_t, 256> PDF_DOC_ENCODING = {\n";
    for (size_t i = 0; i < 256; ++i) out << "    " << hex4(doc[i]) << ",  // " << i << "\n";
    out << "};\n\n}  // namespace pdfglean\n";
  }
  return 0;
}
