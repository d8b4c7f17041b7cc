#pragma once
// Fixture helpers of the extractor tests: ZIP packages written with libzip, a recording sink
// and the splitter over the generated tokenizer file.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/byte_source.hpp"
#include "nollo/text_process/common.hpp"

namespace nollo::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

enum class Packing { kDeflated, kStored };

/// Writes a ZIP archive holding `entries` (name, bytes), in order, deflated or (for fixtures
/// whose text is larger than an entry may inflate to beside its compressed size) stored.
inline void write_zip(const std::filesystem::path& path, const Entries& entries,
                      Packing packing = Packing::kDeflated) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(z);
    if (packing == Packing::kStored) {
      ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

/// The splitter over the tokenizer file the build generates, built once for the process's tests
/// (it is only read).
inline const SharedSplitter& shared_test_splitter() {
  static const SharedSplitter splitter = [] {
    auto made = load_textcleave(ZORV_RESOURCE_DIR);
    if (!made) ADD_FAILURE() << made.error().to_string();
    return made ? *made : nullptr;
  }();
  return splitter;
}

inline const textcleave::text::TextSplitter& test_splitter() { return *shared_test_splitter(); }

/// A source that hands out that splitter.
inline SplitterSource test_splitter_source() {
  return []() -> Result<SharedSplitter> { return shared_test_splitter(); };
}

/// A source that hands out `document` `piece` bytes at a time (`document` must outlive it), to
/// show that a streaming reader gives the same events however its input is cut.
inline text_process::ByteSource pieces_of(const std::string& document, std::size_t piece) {
  return [&document, piece, at = std::size_t{0}](
             char* buffer, std::size_t capacity) mutable -> Result<std::size_t> {
    const std::size_t n = std::min({piece, capacity, document.size() - at});
    document.copy(buffer, n, at);
    at += n;
    return n;
  };
}

/// Keeps every ContentDB handed to it.
struct RecordingSink {
  std::vector<models::content::ContentDB> calls;
  text_process::ContentSink sink() {
    return [this](const models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
      calls.push_back(db);
      return db.contents.size();
    };
  }
};

}  // namespace nollo::testing
