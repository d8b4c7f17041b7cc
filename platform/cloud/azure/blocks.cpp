// Block uploads, listings and copies of the Blob service.
#include <fmt/format.h>

#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "platform/cloud/azure/client.hpp"
#include "platform/cloud/crypto.hpp"

namespace platform::cloud::azure {
namespace {

// Zero padding keeps ids equally long up to index 999999, as the service requires within one blob:
// index 7 encodes "block-000007", 12 bytes, as 16 characters. Uploading and committing both derive
// ids here, so they agree on the index alone.
std::string block_id(int index) { return crypto::base64(fmt::format("block-{:06}", index)); }

// Reads one Blob element. pugixml gives empty text for a missing node, so an absent size makes
// stoull throw and ends as the same error as a malformed one.
Result<BlobInfo> blob_of(const pugi::xml_node& node) {
  BlobInfo info;
  info.name = node.child_value("Name");
  const pugi::xml_node properties = node.child("Properties");
  const std::string size = properties.child_value("Content-Length");
  try {
    info.size = std::stoull(size);
  } catch (...) {
    return std::unexpected(Error::invalid_response("Azure listing: bad size \"" + size + "\""));
  }
  const auto modified = parse_http_date(properties.child_value("Last-Modified"));
  if (!modified)
    return std::unexpected(Error::invalid_response("Azure listing: bad Last-Modified"));
  info.last_modified = *modified;
  // The tag is optional, unlike size and date: without it the field keeps its default.
  if (const pugi::xml_node tag = properties.child("Etag")) info.e_tag = tag.child_value();
  return info;
}

}  // namespace

// Stages one block, which does not show in the blob until put_block_list commits it. Sending the
// same index again before then replaces the staged block, so a failed upload can be repeated.
Result<void> Client::put_block(std::string_view blob, int index, std::string_view body) const {
  auto response = send(Call{"PUT",
                            std::string(blob),
                            {{"comp", "block"}, {"blockid", block_id(index)}},
                            {},
                            body,
                            fmt::format("Put Block {} of {}/{}", index, config_.container, blob)});
  if (!response) return std::unexpected(response.error());
  return {};
}

// Commits blocks 0 to count - 1 in index order, whatever order they were uploaded in. Each must
// have been uploaded first, or the service rejects the list. A count of 0 sends an empty list.
Result<void> Client::put_block_list(std::string_view blob, int count) const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("BlockList");
  // "Latest" has the service take the uncommitted block with this id if there is one, and
  // otherwise the committed one.
  for (int i = 0; i < count; ++i) root.append_child("Latest").text().set(block_id(i).c_str());
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  const std::string body = out.str();
  auto response = send(Call{"PUT",
                            std::string(blob),
                            {{"comp", "blocklist"}},
                            {{"Content-Type", "application/xml"}},
                            body,
                            fmt::format("Put Block List {}/{}", config_.container, blob)});
  if (!response) return std::unexpected(response.error());
  return {};
}

// Fetches a single page; to go on, the caller passes the page's next_marker back as `marker` with
// the same prefix and delimiter.
Result<ListPage> Client::list(std::string_view prefix, std::optional<std::string_view> delimiter,
                              std::optional<std::string_view> marker,
                              std::optional<int> max_results) const {
  Call call{"GET", "", {{"restype", "container"}, {"comp", "list"}},
            {},    {}, fmt::format("List Blobs {}/{}", config_.container, prefix)};
  // Optional parameters are left out rather than sent empty, so the service applies its own
  // defaults.
  if (!prefix.empty()) call.query.emplace_back("prefix", std::string(prefix));
  if (delimiter) call.query.emplace_back("delimiter", std::string(*delimiter));
  if (marker) call.query.emplace_back("marker", std::string(*marker));
  if (max_results) call.query.emplace_back("maxresults", std::to_string(*max_results));
  auto response = send(call);
  if (!response) return std::unexpected(response.error());
  pugi::xml_document doc;
  if (!doc.load_buffer(response->body.data(), response->body.size())) {
    return std::unexpected(Error::invalid_response("Azure listing: the answer is not XML"));
  }
  const pugi::xml_node root = doc.child("EnumerationResults");
  if (!root)
    return std::unexpected(Error::invalid_response("Azure listing: no EnumerationResults"));
  ListPage page;
  for (const pugi::xml_node node : root.child("Blobs").children()) {
    // With delimiter "/", blobs "a/1" and "a/2" come back folded into one BlobPrefix "a/".
    // Elements of other names are skipped.
    if (std::string_view(node.name()) == "BlobPrefix") {
      page.prefixes.emplace_back(node.child_value("Name"));
    } else if (std::string_view(node.name()) == "Blob") {
      auto info = blob_of(node);
      // One unreadable entry fails the whole page, so a caller does not mistake a partial listing
      // for a full one.
      if (!info) return std::unexpected(info.error());
      page.blobs.push_back(std::move(*info));
    }
  }
  // The last page has an empty or missing NextMarker; both leave next_marker unset, which ends the
  // caller's loop.
  if (const std::string next = root.child_value("NextMarker"); !next.empty())
    page.next_marker = next;
  return page;
}

Result<void> Client::copy(std::string_view from, std::string_view to, bool if_absent) const {
  std::string source = endpoint_.scheme + "://" + endpoint_.authority + encoded_path(from);
  // The service reads the source through this URL, so a configured SAS token has to travel in it.
  // The description in `what` is built from the names alone and stays free of the token.
  if (config_.sas) source += "?" + config_.sas->expose();
  const std::string what = fmt::format("Copy Blob {0}/{1} to {0}/{2}", config_.container, from, to);
  Call call{"PUT", std::string(to), {}, {{"x-ms-copy-source", source}}, {}, what};
  // The service itself checks that the target is absent as part of the copy request, which leaves
  // no gap between a check and the write.
  if (if_absent) call.headers.emplace_back("If-None-Match", "*");
  auto response = send(call);
  if (!response) return std::unexpected(response.error());
  // A copy within an account usually finishes at once; otherwise it is watched until it ends.
  std::string status = response->header("x-ms-copy-status").value_or("success");
  // The wait starts once the copy request has been answered, and the steady clock keeps it
  // unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + config_.client.timeout;
  // Polls the target about every 50 ms, so a timeout of 1 s allows at most some 20 requests. An
  // answer without the status header counts as success.
  while (status == "pending" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto properties = send(Call{"HEAD", std::string(to), {}, {}, {}, what});
    if (!properties) return std::unexpected(properties.error());
    status = properties->header("x-ms-copy-status").value_or("success");
  }
  // Covers a copy the service reports as failed or aborted, and also one still "pending" at the
  // deadline, whose message then ends in "ended as pending".
  if (status != "success") {
    return std::unexpected(Error(Error::Code::kService, "Azure " + what + " ended as " + status));
  }
  return {};
}

}  // namespace platform::cloud::azure
