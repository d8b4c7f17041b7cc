// Makes the folder of fixed-path files the page is built with: our own pictures rasterised
// from ui/art/*.svg (rsvg-convert; ImageMagick for the one JPEG), the page icon as SVG, and the
// page's font face. Usage: node scripts/make-public.mjs <output folder>
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const art = join(ui, "art");
const out = process.argv[2];
if (!out) {
  console.error("usage: node scripts/make-public.mjs <output folder>");
  process.exit(2);
}

// Where IBM Plex Mono Regular is found: a path given by the caller, TeX Live's font package
// installed whole, or the one file scripts/install-deps takes out of that package.
const kFontCandidates = [
  process.env.ZORV_UI_FONT,
  "/usr/share/texlive/texmf-dist/fonts/opentype/ibm/plex/IBMPlexMono-Regular.otf",
  "/usr/local/share/zorv/fonts/IBMPlexMono-Regular.otf",
].filter(Boolean);

// name, width, height, output file (path in the page)
const kPictures = [
  ["brain", 128, 128, "brain.png"],
  ["welcome", 1200, 800, "welcome.png"],
  ["oai", 448, 640, "oai.png"],
  ["ozempic", 448, 640, "ozempic.png"],
  ["transformers", 448, 640, "transformers.png"],
  ["f1", 448, 640, "f1.jpg"],
  ["sale", 448, 640, "sale.png"],
  ["chrome", 192, 192, "chrome.png"],
  ["firefox", 192, 192, "firefox.png"],
  ["safarai", 192, 192, "safarai.png"],
  ["edge", 192, 192, "edge.png"],
];

function run(command, args) {
  try {
    execFileSync(command, args, { stdio: ["ignore", "ignore", "inherit"] });
  } catch (error) {
    console.error(`make-public: ${command} failed (${error.message}); is it installed? (scripts/install-deps)`);
    process.exit(1);
  }
}

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "fonts"), { recursive: true });

for (const [name, width, height, file] of kPictures) {
  const source = join(art, `${name}.svg`);
  const target = join(out, file);
  if (file.endsWith(".png")) {
    run("rsvg-convert", ["-w", String(width), "-h", String(height), "-o", target, source]);
  } else {
    const png = join(out, `${name}.tmp.png`);
    run("rsvg-convert", ["-w", String(width), "-h", String(height), "-o", png, source]);
    run("convert", [png, "-strip", "-quality", "85", target]);
    rmSync(png);
  }
}
writeFileSync(join(out, "zorv.svg"), readFileSync(join(art, "zorv.svg")));

const font = kFontCandidates.find((path) => existsSync(path));
if (!font) {
  console.error(
    "make-public: IBM Plex Mono Regular not found (run scripts/install-deps, or set ZORV_UI_FONT); looked in:\n  " +
      kFontCandidates.join("\n  "),
  );
  process.exit(1);
}
// The page names the face by its fixed path; the bytes are OpenType, which the style sheet says.
copyFileSync(font, join(out, "fonts", "IBMPlexMono-Regular.ttf"));
