#pragma once
// Forward declarations of the PDF library's public types.

#include <string>
#include <string_view>

namespace pdfweave {

/// Raw bytes (names, strings, stream contents); nothing assumes an encoding.
using Bytes = std::string;
using BytesView = std::string_view;

struct ObjectId;
class Object;
class Dictionary;
class Stream;
class Document;

namespace xref {
class Xref;
}
namespace content {
struct Operation;
struct Content;
}  // namespace content
namespace diagnostics {
struct Diagnostic;
class Diagnostics;
}  // namespace diagnostics
namespace toc {
struct TocType;
struct Toc;
}  // namespace toc

}  // namespace pdfweave
