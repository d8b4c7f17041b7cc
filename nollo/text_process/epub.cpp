#include "nollo/text_process/epub.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <tbb/parallel_for_each.h>

#include "nollo/fileops/hasher.hpp"
#include "nollo/text_process/archive.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::text_process::epub {
namespace {

using models::content::Content;

constexpr const char* kLogTarget = "nollo::text_process::epub";

void print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

Error io_error(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", what, path.string(), ec.message()));
}

// Writes one entry below `root`; directories for names ending in "/".
Result<void> unpack_entry(archive::Archive& zip, std::uint64_t index, const std::string& name,
                          const std::filesystem::path& root) {
  const std::filesystem::path target = root / name;
  std::error_code ec;
  if (name.ends_with('/')) {
    std::filesystem::create_directories(target, ec);
    if (ec) return std::unexpected(io_error("Could not create folder", target, ec));
    return {};
  }
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(io_error("Could not create folder", target.parent_path(), ec));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(Error(fmt::format("Could not create file {}", target.string())));
  ZORV_TRY(zip.read(index, [&](std::string_view bytes) -> Result<void> {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::unexpected(Error(fmt::format("Could not write file {}", target.string())));
    return {};
  }));
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(Error(fmt::format("Could not open {}: {}", path.string(), std::strerror(errno))));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(Error(fmt::format("Could not read {}", path.string())));
  return buffer.str();
}

}  // namespace

Result<TempFolder> TempFolder::create() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(Error("No folder for temporary files: " + ec.message()));
  std::string pattern = (base / "zorv-epub-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(Error(fmt::format("Could not create a temporary folder: {}", std::strerror(errno))));
  }
  return TempFolder(pattern);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<TempFolder> unzip_epub_to_temp_dir(const std::string& path) {
  ZORV_ASSIGN_OR_RETURN(auto zip, archive::Archive::open(path));
  ZORV_ASSIGN_OR_RETURN(TempFolder folder, TempFolder::create());
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    ZORV_ASSIGN_OR_RETURN(std::string name, zip.entry_name(i));
    if (archive::is_unsafe_name(name)) continue;
    ZORV_TRY(unpack_entry(zip, i, name, folder.path()));
  }
  return folder;
}

std::vector<std::filesystem::path> collect_specific_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::string ext = it->path().extension().string();
    if (ext.size() < 2 || !platform::text::is_valid_utf8(ext)) continue;
    ext = ext.substr(1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "xml" || ext == "html" || ext == "xhtml") files.push_back(it->path());
  }
  return files;
}

void process_text_content(Content& current, std::deque<std::string>& headers,
                          const std::string& text, std::uint64_t& counter) {
  if (!headers.empty() && headers.back().empty()) {
    headers.back() = text;
    return;
  }
  if (!current.text.empty()) {
    current.text += ' ';
    current.text += text;
    return;
  }
  current.header.assign(headers.begin(), headers.end());
  current.text = text;
  current.chunk_number = static_cast<std::int64_t>(counter);
  current.hash = fileops::hasher::text_blake3_hash(text);
}

Result<void> process_epub(const std::string& path, std::int64_t file_id, const ContentSink& sink) {
  print("epub_path: " + platform::text::debug_quoted(path));
  ZORV_ASSIGN_OR_RETURN(TempFolder folder, unzip_epub_to_temp_dir(path));
  ZORV_ASSIGN_OR_RETURN(auto encoder, platform::tokenizers::Cl100k::load());
  std::vector<std::string> documents;
  for (const auto& file : collect_specific_files(folder.path())) {
    ZORV_ASSIGN_OR_RETURN(std::string text, read_file(file));
    documents.push_back(std::move(text));
  }

  std::vector<Content> book;
  std::mutex mutex;
  try {
    tbb::parallel_for_each(documents.begin(), documents.end(), [&](const std::string& document) {
      process_document(document, encoder, book, mutex);
    });
  } catch (const std::exception& e) {
    ZORV_ERROR(kLogTarget, "Parallel EPUB pass failed: {}", e.what());
    return std::unexpected(Error("Failed to process EPUB files in parallel"));
  }

  print(fmt::format("Inserting {} files", path));
  auto stored = sink(make_content_db(file_id, std::move(book)));
  if (!stored) {
    print("Error inserting content: " + stored.error().to_string());
    ZORV_ERROR(kLogTarget, "Error inserting content for {}: {}", path, stored.error().to_string());
  }
  print(fmt::format("{} files processed", path));
  return {};
}

}  // namespace nollo::text_process::epub
