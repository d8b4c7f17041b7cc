#pragma once
// Forward declarations of the PDF text extractor's public types.

namespace pdfglean {

struct Transform;
struct MediaBox;
struct Path;
struct CharCode;
struct CodeMapping;
struct GraphicsState;
struct TextState;
class OutputError;
class OutputDev;
class PlainTextOutput;
class PdfFont;
class PdfSimpleFont;
class PdfType3Font;
class PdfCIDFont;
class Processor;
class Extraction;
struct StreamBytes;
class CodeLookup;

}  // namespace pdfglean
