/*
 * Builds one text splitter over the tokenizer file and hands out shared pointers to it. Every
 * route ends in TEXTCLEAVE: the source from shared_splitter_source and the overload without
 * arguments both call get_textcleave(resource_dir), which runs load_textcleave only while the cell
 * is empty.
 */
#include "nollo/shared_splitter.hpp"

#include "nollo/resources.hpp"
#include "platform/log/log.hpp"
#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size/huggingface.hpp"

namespace nollo {

OnceCell<SharedSplitter> TEXTCLEAVE;

Result<SharedSplitter> load_textcleave(const std::filesystem::path& resource_dir) {
  auto tokenizer = platform::tokenizers::Tokenizer::from_file(resource_dir / kTokenizerFile);
  if (!tokenizer) return std::unexpected(Error(tokenizer.error().to_string()));
  auto sizer = std::make_shared<const textcleave::chunk_size::huggingface::TokenizerSizer>(
      std::move(*tokenizer));
  return std::make_shared<const textcleave::text::TextSplitter>(std::move(sizer),
                                                                /*trim_whitespace=*/true);
}

// The directory matters only to the call that builds; once the cell is filled, a different one
// still gets the existing splitter.
Result<SharedSplitter> get_textcleave(const std::filesystem::path& resource_dir) {
  auto cell = TEXTCLEAVE.get_or_try_init([&]() -> Result<SharedSplitter> {
    auto loaded = load_textcleave(resource_dir);
    if (!loaded) {
      ZORV_ERROR("nollo", "Failed to load tokenizer from file: {}", loaded.error().to_string());
    }
    return loaded;
  });
  if (!cell) return std::unexpected(std::move(cell).error());
  return **cell;
}

Result<SharedSplitter> get_textcleave() {
  // Looked up before RESOURCE_PATH, so a splitter built from an explicit directory is returned
  // even when no path is recorded.
  if (SharedSplitter* built = TEXTCLEAVE.get()) return *built;
  const std::filesystem::path* dir = RESOURCE_PATH.get();
  if (dir == nullptr) {
    Error error("The resource directory is not recorded yet");
    // Logged here because this path never reaches the initialiser that logs load failures.
    ZORV_ERROR("nollo", "Failed to load tokenizer from file: {}", error.to_string());
    return std::unexpected(std::move(error));
  }
  return get_textcleave(*dir);
}

SplitterSource shared_splitter_source(std::filesystem::path resource_dir) {
  // Keeps its own copy of the path and reads nothing until called.
  return [dir = std::move(resource_dir)] { return get_textcleave(dir); };
}

}  // namespace nollo
