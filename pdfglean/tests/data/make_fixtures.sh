#!/usr/bin/env bash
# Makes the PDF fixtures that the extraction is compared on with pdftotext. Run from this
# folder; needs ghostscript (ps2pdf) and pango1.0-tools (pango-view, cairo's PDF output).
#   type1.pdf        standard Type 1 fonts (Times, Helvetica), two pages
#   type1_embedded.pdf  an embedded Type 1 font program (TeX's cmr10, from texlive-base) with
#                    its own encoding, ligatures at the codes TeX gives them
#   ligatures.pdf    Times with the fi, fl, ffi and ffl glyphs shown by name
#   two_columns.pdf  two columns of text, each written top to bottom
#   truetype.pdf     an embedded TrueType font with a simple (WinAnsi) encoding
#   cid.pdf          an embedded TrueType font as a CID font (Identity-H with ToUnicode)
#   outline.pdf      headings with an outline: Introduction, Method > Scope, Results
#   encrypted.pdf    type1.pdf encrypted with a user password (qpdf)
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

paragraph="Extraction of text from documents should keep every word in reading order, \
with spaces between words and line breaks between lines. The quick brown fox jumps over \
the lazy dog while seven wizards quietly judge the boxing match. Numbers such as 42, 3.14 \
and 2026 appear beside punctuation: commas, colons; semicolons and (parentheses)."

# Lines of at most $1 characters from the paragraph, as PostScript strings.
ps_lines() { echo "$paragraph" | fold -s -w "$1" | sed 's/[\\()]/\\&/g; s/^/(/; s/ *$/)/'; }

{
  echo '%!PS'
  for page in 1 2; do
    echo '/Times-Roman findfont 12 scalefont setfont'
    y=740
    echo "72 $y moveto (Page $page: standard fonts) show"
    for font in Times-Roman Helvetica Times-Bold Helvetica-Oblique; do
      echo "/$font findfont 11 scalefont setfont"
      y=$((y - 30))
      while IFS= read -r line; do
        echo "72 $y moveto $line show"
        y=$((y - 14))
      done < <(ps_lines 80)
    done
    echo showpage
  done
} > "$tmp/type1.ps"
ps2pdf "$tmp/type1.ps" type1.pdf

{
  echo '%!PS'
  echo '/Times-Roman findfont 14 scalefont setfont'
  y=720
  for word in "e:ffi:cient" "o:ffi:ce" ":fi:nal" ":fl:ower" "a:ffl:uent" "re:fl:ect" "pro:fi:le" "sta:ff:"; do
    IFS=: read -r pre lig post <<< "$word"
    echo "72 $y moveto ($pre) show /$lig glyphshow ($post) show"
    y=$((y - 20))
  done
  echo "72 $y moveto (The fi and fl glyphs above are ligatures.) show"
  echo showpage
} > "$tmp/ligatures.ps"
ps2pdf "$tmp/ligatures.ps" ligatures.pdf

{
  echo '%!PS'
  echo '/Times-Roman findfont 10 scalefont setfont'
  for x in 54 316; do
    y=740
    for n in 1 2 3; do
      echo "$x $y moveto (Column at $x, part $n.) show"
      y=$((y - 14))
      while IFS= read -r line; do
        echo "$x $y moveto $line show"
        y=$((y - 12))
      done < <(ps_lines 48)
      y=$((y - 10))
    done
  done
  echo showpage
} > "$tmp/two_columns.ps"
ps2pdf "$tmp/two_columns.ps" two_columns.pdf

# The PFB font program as PFA text, which PostScript can run (the binary part as hex).
python3 - "$tmp/cmr10.pfa" <<'PY'
import struct, sys
data = open("/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm/cmr10.pfb", "rb").read()
out, i = b"", 0
while i < len(data) and data[i + 1] != 3:
    kind, n = data[i + 1], struct.unpack("<I", data[i + 2:i + 6])[0]
    seg, i = data[i + 6:i + 6 + n], i + 6 + n
    if kind == 1:
        out += seg.replace(b"\r", b"\n")
    else:
        h = seg.hex()
        out += b"\n".join(h[k:k + 64].encode() for k in range(0, len(h), 64)) + b"\n"
open(sys.argv[1], "wb").write(out)
PY
{
  echo '%!PS'
  echo "($tmp/cmr10.pfa) run"
  echo '/CMR10 findfont 12 scalefont setfont'
  y=720
  while IFS= read -r line; do
    echo "72 $y moveto $line show"
    y=$((y - 15))
  done < <(ps_lines 70)
  # \014, \015 and \016 are the fi, fl and ffi ligatures of TeX's text encoding.
  echo "72 $((y - 10)) moveto (The \\014nal o\\016ce \\015ow.) show"
  echo showpage
} > "$tmp/type1_embedded.ps"
gs -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.1 \
  -sOutputFile=type1_embedded.pdf "$tmp/type1_embedded.ps"

{
  echo '%!PS'
  echo '[/Title (Introduction) /Page 1 /OUT pdfmark'
  echo '[/Count 1 /Title (Method) /Page 1 /OUT pdfmark'
  echo '[/Title (Scope) /Page 2 /OUT pdfmark'
  echo '[/Title (Results) /Page 2 /OUT pdfmark'
  y=740
  echo '/Helvetica findfont 11 scalefont setfont'
  echo "72 $y moveto (A short preface before the first heading.) show"
  for heading in Introduction Method "page" Scope Results; do
    if [ "$heading" = page ]; then echo showpage; y=740; continue; fi
    y=$((y - 30))
    echo "/Helvetica-Bold findfont 14 scalefont setfont 72 $y moveto ($heading) show"
    echo '/Helvetica findfont 11 scalefont setfont'
    y=$((y - 20))
    while IFS= read -r line; do
      echo "72 $y moveto $line show"
      y=$((y - 14))
    done < <(ps_lines 80)
  done
  echo showpage
} > "$tmp/outline.ps"
ps2pdf "$tmp/outline.ps" outline.pdf

echo "$paragraph" | fold -s -w 70 > "$tmp/latin.txt"
pango-view --no-display --font="DejaVu Sans 11" --output=truetype.pdf "$tmp/latin.txt"

{
  echo "Greek: Αλφάβητο και γλώσσα, ελληνικό κείμενο για δοκιμή."
  echo "Cyrillic: Съешь же ещё этих мягких французских булок, да выпей чаю."
  echo "Latin: $paragraph" | fold -s -w 70
} > "$tmp/cid.txt"
pango-view --no-display --font="DejaVu Serif 11" --output=cid.pdf "$tmp/cid.txt"

qpdf --encrypt secret owner 256 -- type1.pdf encrypted.pdf
