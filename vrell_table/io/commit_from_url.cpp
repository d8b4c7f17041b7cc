// Choosing a table's commit handler from its URI's scheme.

#include <fmt/format.h>

#include "vrell_io/url.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell_table::io::commit {

namespace {

constexpr const char* kExactlyOneQuery =
    "`s3+ddb://` scheme and expects exactly one query `ddbTableName`";
constexpr const char* kEmptyTableName = "`s3+ddb://` scheme requires non empty dynamodb table name";

/// The "&"-separated pairs of a query, as written (no decoding); empty pieces are no pairs.
std::vector<std::pair<std::string_view, std::string_view>> raw_pairs(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    pairs.emplace_back(piece.substr(0, eq),
                       eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
  }
  return pairs;
}

bool escaped(std::string_view text) {
  return text.find('+') != std::string_view::npos || text.find('%') != std::string_view::npos;
}

/// The DynamoDB table name of an "s3+ddb" URI. The pair is compared as written, so a name that
/// only matches once decoded is refused.
Result<std::string> dynamodb_table_name(const vrell_io::url::Url& url) {
  const std::string query = url.query.value_or("");  // the pairs below point into it
  const auto pairs = raw_pairs(query);
  if (pairs.size() != 1) return std::unexpected(Error::invalid_input(kExactlyOneQuery));
  const auto& [key, value] = pairs.front();
  if (key != "ddbTableName" || escaped(key) || escaped(value)) {
    return std::unexpected(Error::invalid_input(kExactlyOneQuery));
  }
  if (value.empty()) return std::unexpected(Error::invalid_input(kEmptyTableName));
  return std::string(value);
}

}  // namespace

Result<CommitHandlerPtr> commit_handler_from_url(
    std::string_view text, const std::optional<vrell_io::object_store::ObjectStoreParams>&) {
  const auto url = vrell_io::url::parse(text);
  if (!url) return std::make_shared<const RenameCommitHandler>();  // a plain path
  const std::string& scheme = url->scheme;
  if (scheme == "file" || scheme == "memory" || scheme == "gs" || scheme == "az") {
    return std::make_shared<const RenameCommitHandler>();
  }
  if (scheme == "s3") return std::make_shared<const UnsafeCommitHandler>();
  if (scheme == "s3+ddb") {
    VRELL_ASSIGN_OR_RETURN(const std::string table, dynamodb_table_name(*url));
    // The checks above run before anything talks to AWS; the DynamoDB client that would check
    // the table comes with the cloud stores.
    return std::unexpected(Error::not_supported(fmt::format(
        "the \"s3+ddb\" commit handler (DynamoDB table \"{}\") is not built yet", table)));
  }
  return std::unexpected(Error::io("Unsupported URI scheme: " + scheme));
}

}  // namespace vrell_table::io::commit
