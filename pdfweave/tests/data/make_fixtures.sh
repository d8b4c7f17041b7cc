#!/usr/bin/env bash
# Regenerates the PDF fixtures of this folder with Debian's ghostscript (ps2pdf, gs) and qpdf.
# The files are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Four pages in three fonts, an outline with a nested level and a named destination.
cat > "$work/text.ps" <<'PS'
%!PS
[/Title (Introduction) /Page 1 /View [/XYZ null null null] /Count 2 /OUT pdfmark
[/Title (Scope) /Page 2 /View [/Fit] /OUT pdfmark
[/Title (Method) /Page 3 /View [/Fit] /OUT pdfmark
[/Title (Results) /Dest /results /OUT pdfmark
[/Dest /results /Page 4 /View [/Fit] /DEST pdfmark
[/Title (Summary) /Page 4 /View [/Fit] /OUT pdfmark
/Helvetica findfont 14 scalefont setfont
72 720 moveto (Introduction to the fixture) show
72 700 moveto (The first page has plain text.) show
showpage
/Times-Roman findfont 12 scalefont setfont
72 720 moveto (Scope of the work) show
showpage
72 720 moveto (Method used here) show
showpage
/Courier findfont 12 scalefont setfont
72 720 moveto (Results and more) show
showpage
PS
SOURCE_DATE_EPOCH=0 ps2pdf -dCompressPages=true "$work/text.ps" text.pdf
qpdf --deterministic-id --object-streams=generate text.pdf text-objstm.pdf
qpdf --deterministic-id --linearize text.pdf text-linearized.pdf
qpdf --deterministic-id --qdf --object-streams=disable text.pdf text-qdf.pdf

# LZW data in both code-width modes, checked against its plain text.
python3 -c "
import random
random.seed(3)
open('lzw-plain.txt', 'w').write(''.join(random.choice('abcdefgh ') for _ in range(6000)))
"
for early in 1 0; do
  gs -q -dNOSAFER -dNODISPLAY -dBATCH -c "
    /out (lzw-early$early.bin) (w) file << /EarlyChange $early >> /LZWEncode filter def
    /in (lzw-plain.txt) (r) file def
    { in 4096 string readstring exch out exch writestring not {exit} if } loop
    out closefile"
done
