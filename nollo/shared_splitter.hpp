#pragma once
// The process-wide splitter of the DOCX and Markdown extractors: a TextSplitter over the
// tokenizer file "resources/shared/embedding/ggml/tokenizer.json" of the resource directory,
// trimming on. Built on first use; a failed build leaves the cell empty and the next caller
// tries again.
//
// Thread-safety: callers that ask while it is being built wait for the build; the splitter is
// only read afterwards, so concurrent chunkings share it without a lock.

#include <filesystem>
#include <functional>
#include <memory>

#include "nollo/error.hpp"
#include "nollo/once_cell.hpp"
#include "textcleave/text.hpp"

namespace nollo {

using SharedSplitter = std::shared_ptr<const textcleave::text::TextSplitter>;

/// How code below the top reaches the shared splitter: a source it asks each time it needs one
/// (the application's reads TEXTCLEAVE through get_textcleave, tests give a built splitter).
using SplitterSource = std::function<Result<SharedSplitter>()>;

/// Where the tokenizer file lies below the resource directory.
inline constexpr const char* kTokenizerFile = "resources/shared/embedding/ggml/tokenizer.json";

/// The shared splitter once built; empty before.
extern OnceCell<SharedSplitter> TEXTCLEAVE;

/// Reads the tokenizer file below `resource_dir` and builds a splitter over it (trimming on).
/// Errors: the file cannot be read or parsed.
[[nodiscard]] Result<SharedSplitter> load_textcleave(const std::filesystem::path& resource_dir);

/// The shared splitter, built from the tokenizer file below `resource_dir` on the first call.
/// A failure is logged at error level as "Failed to load tokenizer from file: " + the error.
[[nodiscard]] Result<SharedSplitter> get_textcleave(const std::filesystem::path& resource_dir);

/// The same below the application's resource directory (nollo::RESOURCE_PATH).
/// Errors: the resource directory is not recorded yet, or the build failed.
[[nodiscard]] Result<SharedSplitter> get_textcleave();

/// The application's source: get_textcleave(resource_dir) on each call.
SplitterSource shared_splitter_source(std::filesystem::path resource_dir);

}  // namespace nollo
