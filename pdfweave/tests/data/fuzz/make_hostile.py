#!/usr/bin/env python3
"""Writes small hostile PDF files used as fuzz seeds and regression inputs: each must load (or
fail to load) quickly and without exhausting memory."""
import zlib


def pdf(objects, trailer="/Root 1 0 R", extra=b""):
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    out += extra
    xref = len(out)
    top = max(offsets) if offsets else 0
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (top + 1)
    for n in range(1, top + 1):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (top + 1, trailer.encode(), xref)
    return bytes(out)


def stream(entries, data):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


catalog = (1, b"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>")
files = {
    # Arrays nested far past the parser's limit.
    "deep-nesting.pdf": pdf([catalog, (2, b"[" * 50000 + b"]" * 50000)]),
    # A page tree whose node lists itself, and pages sharing one large content stream.
    "page-tree-cycle.pdf": pdf([catalog,
                                (2, b"<< /Type /Pages /Kids [2 0 R " + b"3 0 R " * 300 + b"] >>"),
                                (3, b"<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"),
                                (5, stream(b"/Filter /FlateDecode",
                                           zlib.compress(b"q Q " * 2000000, 9)))]),
    # Outline items whose Next and First lead back to themselves.
    "outline-loop.pdf": pdf([catalog, (2, b"<< /Type /Pages /Kids [] >>"),
                             (4, b"<< /First 6 0 R >>"),
                             (6, b"<< /Title (a) /Dest [3 0 R /Fit] /Next 6 0 R /First 6 0 R >>")]),
    # A chain of references longer than the dereference limit, and a stream length loop.
    "reference-chain.pdf": pdf([catalog] + [(n, b"%d 0 R" % (n + 1)) for n in range(2, 300)] +
                               [(300, stream(b"/Length 301 0 R", b"")[:-20]),
                                (301, b"<< /Length 300 0 R >>\nstream\nabc\nendstream")]),
    # A cross-reference stream with zero-width rows and a huge Index.
    "xref-stream-zero-width.pdf": (lambda body: b"%PDF-1.7\n" + body +
                                   b"startxref\n9\n%%EOF\n")(
        b"1 0 obj\n<< /Type /XRef /Size 5 /W [0 0 0] /Index [0 9223372036854775807] "
        b"/Length 0 >>\nstream\n\nendstream\nendobj\n"),
    # An object stream that decompresses to far more than the file's size.
    "object-stream-bomb.pdf": pdf([catalog,
                                   (3, stream(b"/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode",
                                              zlib.compress(b"9 0 " + b" " * 50000000, 9)))]),
    # A Prev chain that loops between two sections.
    "prev-loop.pdf": (lambda a: a.replace(b"/Root 1 0 R >>", b"/Root 1 0 R /Prev %d>>" %
                                          a.rindex(b"xref\n"), 1))(pdf([catalog])),
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
