// Loading generated PDF files with this project's loader beside qpdf's own library, in the same
// process, and beside `qpdf --show-npages` as a whole process:
//
//   build/bench/pdf_load/bench_pdf_load [pages=2000] [runs=9]
//
// In-process, each side opens the file inside the timing, parses every object of the
// cross-reference table (object streams unpacked), reads every value of every object (raw
// stream bytes included) and counts the pages; the summaries of what both read must agree.
// As processes, bench_pdf_load_npages (load, count the pages, print them) runs beside
// `qpdf --show-npages`, and both must print the same count; qpdf reads only the objects the page
// tree needs there, while the loader parses every object (as the document model asks). Two files:
// one with a cross-reference table, the same objects in object streams with a cross-reference
// stream.
//
// Goal: no slower than qpdf's library on either file.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "bench/pdf_common/measured_run.hpp"
#include "pdfweave/document.hpp"
#include "pdfweave/testing/pdf_writer.hpp"

namespace {

namespace fs = std::filesystem;
using pdfweave::testing::ref;

// ---- The files ----

struct Body {
  std::uint32_t number;
  std::string text;
};

// A text PDF: each page has 45 lines in one deflated content stream, a shared font, and one
// outline item. The objects other than streams are returned for the caller to place.
std::vector<Body> objects(pdfweave::testing::PdfWriter& w, int pages) {
  const std::uint32_t first_page = 10;
  auto page_id = [&](int i) { return first_page + 3 * static_cast<std::uint32_t>(i); };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += ref(page_id(i)) + " ";
  std::vector<Body> out{
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>"},
      {2,
       fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages)},
      {3, fmt::format("<< /Type /Outlines /First {} /Last {} /Count {} >>", ref(page_id(0) + 2),
                      ref(page_id(pages - 1) + 2), pages)},
      {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {5, "<< /Font << /F1 4 0 R >> /ProcSet [/PDF /Text] >>"}};
  for (int i = 0; i < pages; ++i) {
    std::uint32_t id = page_id(i);
    std::string content = "BT /F1 11 Tf 72 760 Td 14 TL\n";
    for (int line = 0; line < 45; ++line) {
      content +=
          fmt::format("(Page {} line {}: the quick brown fox jumps over the lazy dog.) Tj T*\n",
                      i + 1, line + 1);
    }
    std::string packed = pdfweave::testing::deflate(content + "ET\n");
    w.put_stream(id + 1, "/Filter /FlateDecode", packed);
    out.push_back({id, fmt::format("<< /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents {} >>",
                                   ref(id + 1))});
    std::string links;
    if (i > 0) links += " /Prev " + ref(page_id(i - 1) + 2);
    if (i + 1 < pages) links += " /Next " + ref(page_id(i + 1) + 2);
    out.push_back({id + 2, fmt::format("<< /Title (Chapter {}) /Parent 3 0 R /Dest [{} /Fit]{} >>",
                                       i + 1, ref(id), links)});
  }
  return out;
}

std::string with_table(int pages) {
  pdfweave::testing::PdfWriter w;
  for (const Body& b : objects(w, pages)) w.put(b.number, b.text);
  w.finish();
  return w.bytes;
}

// The same objects, 100 to an object stream, with a cross-reference stream.
std::string with_object_streams(int pages) {
  pdfweave::testing::PdfWriter w;
  std::vector<Body> bodies = objects(w, pages);
  for (const Body& b : bodies) w.skip_to(b.number + 1);
  for (std::size_t i = 0; i < bodies.size(); i += 100) {
    std::vector<std::pair<std::uint32_t, std::string>> members;
    for (std::size_t k = i; k < std::min(bodies.size(), i + 100); ++k) {
      members.emplace_back(bodies[k].number, bodies[k].text);
    }
    w.add_object_stream(members);
  }
  w.finish_with_xref_stream();
  return w.bytes;
}

// ---- What each side reads ----

struct Summary {
  std::uint64_t values = 0, integers = 0, reals = 0, names = 0, strings = 0, arrays = 0,
                dictionaries = 0, streams = 0, references = 0, name_bytes = 0, string_bytes = 0,
                stream_bytes = 0;
  std::int64_t integer_sum = 0;
  std::size_t pages = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
  std::string text() const {
    return fmt::format(
        "{} values ({} integers summing to {}, {} names, {} strings, {} arrays, {} "
        "dictionaries, {} streams of {} bytes, {} references), {} pages",
        values, integers, integer_sum, names, strings, arrays, dictionaries, streams, stream_bytes,
        references, pages);
  }
};

// The containers of other objects are the loaders' own business, not values of the document.
bool container(std::string_view type) { return type == "ObjStm" || type == "XRef"; }

void walk(const pdfweave::Object& o, Summary& s) {
  ++s.values;
  using K = pdfweave::ObjectKind;
  switch (o.kind()) {
    case K::Integer:
      ++s.integers;
      s.integer_sum += *o.if_integer();
      break;
    case K::Real:
      ++s.reals;
      break;
    case K::Name:
      ++s.names;
      s.name_bytes += o.if_name()->bytes.size();
      break;
    case K::String:
      ++s.strings;
      s.string_bytes += o.if_string()->bytes.size();
      break;
    case K::Array:
      ++s.arrays;
      for (const auto& e : *o.if_array()) walk(e, s);
      break;
    case K::Dictionary:
    case K::Stream: {
      const pdfweave::Dictionary& d = o.if_dict() ? *o.if_dict() : o.if_stream()->dict;
      if (o.if_stream()) {
        ++s.streams;
        s.stream_bytes += o.if_stream()->content.size();
      } else {
        ++s.dictionaries;
      }
      for (const auto& [key, value] : d) {
        s.name_bytes += key.size();
        walk(value, s);
      }
      break;
    }
    case K::Reference:
      ++s.references;
      break;
    default:
      break;
  }
}

Summary ours(const fs::path& path) {
  auto doc = pdfweave::Document::load(path);
  if (!doc) {
    fmt::print(stderr, "load failed: {}\n", doc.error().to_string());
    std::exit(1);
  }
  Summary s;
  for (const auto& [id, object] : doc->objects) {
    if (const pdfweave::Stream* st = object.if_stream(); st != nullptr) {
      const pdfweave::Object* type = st->dict.find("Type");
      if (type && type->if_name() && container(type->if_name()->bytes)) continue;
    }
    walk(object, s);
  }
  s.pages = doc->get_pages().size();
  return s;
}

void walk(QPDFObjectHandle h, Summary& s, bool top) {
  if (!top && h.isIndirect()) {
    ++s.values;
    ++s.references;
    return;
  }
  ++s.values;
  if (h.isInteger()) {
    ++s.integers;
    s.integer_sum += h.getIntValue();
  } else if (h.isReal()) {
    ++s.reals;
  } else if (h.isName()) {
    ++s.names;
    s.name_bytes += h.getName().size() - 1;
  } else if (h.isString()) {
    ++s.strings;
    s.string_bytes += h.getStringValue().size();
  } else if (h.isArray()) {
    ++s.arrays;
    for (int i = 0; i < h.getArrayNItems(); ++i) walk(h.getArrayItem(i), s, false);
  } else if (h.isDictionary() || h.isStream()) {
    QPDFObjectHandle d = h;
    if (h.isStream()) {
      ++s.streams;
      s.stream_bytes += h.getRawStreamData()->getSize();
      d = h.getDict();
    } else {
      ++s.dictionaries;
    }
    for (const auto& key : d.getKeys()) {
      s.name_bytes += key.size() - 1;
      walk(d.getKey(key), s, false);
    }
  }
}

Summary theirs(const fs::path& path) {
  try {
    QPDF q;
    q.processFile(path.c_str());
    Summary s;
    for (QPDFObjectHandle h : q.getAllObjects()) {
      if (h.isStream() && h.getDict().getKey("/Type").isName() &&
          container(h.getDict().getKey("/Type").getName().substr(1))) {
        continue;
      }
      walk(h, s, true);
    }
    s.pages = q.getAllPages().size();
    return s;
  } catch (const std::exception& e) {
    fmt::print(stderr, "qpdf failed: {}\n", e.what());
    std::exit(1);
  }
}

template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return bench::pdf::median(times);
}

double process_ms(const fs::path& program, std::vector<std::string> args, int runs,
                  const fs::path& out, std::string& printed) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto m = bench::pdf::run_measured(program, args, std::chrono::seconds(300), out);
    if (m.status != 0) {
      fmt::print(stderr, "{} failed: {}\n", program.string(), m.errors);
      std::exit(1);
    }
    times.push_back(m.seconds * 1000);
  }
  printed = bench::pdf::read_file(out);
  return bench::pdf::median(times);
}

bool compare(const fs::path& dir, const char* label, const std::string& bytes, int runs,
             const fs::path& qpdf) {
  fs::path path = dir / "input.pdf";
  std::ofstream(path, std::ios::binary) << bytes;
  Summary a, b;
  double ours_ms = median_ms(runs, [&] { a = ours(path); });
  double theirs_ms = median_ms(runs, [&] { b = theirs(path); });
  std::string ours_pages, theirs_pages;
  double ours_process = process_ms(bench::pdf::self().parent_path() / "bench_pdf_load_npages",
                                   {path.string()}, runs, dir / "ours.txt", ours_pages);
  double theirs_process =
      process_ms(qpdf, {"--show-npages", path.string()}, runs, dir / "theirs.txt", theirs_pages);
  bool same = a == b && ours_pages == theirs_pages;
  fmt::print(
      "{:<15} {:>7.0f} KB  in process: ours {:>7.2f} ms, qpdf library {:>7.2f} ms, ratio "
      "{:.3f} ({})\n",
      label, bytes.size() / 1024.0, ours_ms, theirs_ms, ours_ms / theirs_ms,
      ours_ms <= theirs_ms ? "goal met" : "goal NOT met");
  fmt::print(
      "{:<15} {:>10}  as processes: ours (every object) {:>7.2f} ms, qpdf --show-npages "
      "(the page tree) {:>7.2f} ms, ratio {:.3f}\n",
      "", "", ours_process, theirs_process, ours_process / theirs_process);
  fmt::print("{:<15} {:>10}  read: {}{}\n", "", "", a.text(),
             same ? "; the same on both sides"
                  : "; qpdf read: " + b.text() + ", printed " + ours_pages + " / " + theirs_pages);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::pdf::is_measure_call(argc, argv)) return bench::pdf::measure_main(argc, argv);
  int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  fs::path qpdf = bench::pdf::require_program("qpdf", "qpdf");
  fs::path dir = bench::pdf::scratch_folder("pdf-load");
  fmt::print("{} pages, median of {} runs; each side opens the file inside the timing\n", pages,
             runs);
  bool same = compare(dir, "xref table", with_table(pages), runs, qpdf);
  same = compare(dir, "object streams", with_object_streams(pages), runs, qpdf) && same;
  fs::remove_all(dir);
  return same ? 0 : 1;
}
