// ListObjectsV2 and the bulk delete, with their XML.
#include <fmt/format.h>

#include <pugixml.hpp>
#include <sstream>

#include "platform/cloud/crypto.hpp"
#include "platform/cloud/s3/call_internal.hpp"
#include "platform/cloud/s3/client.hpp"

namespace platform::cloud::s3 {
namespace {

// Reads one Contents element. pugixml gives an empty text for a missing child, so a missing key
// passes as "", while a missing size or time becomes an error.
Result<ObjectInfo> object_of(const pugi::xml_node& node) {
  ObjectInfo info;
  info.key = node.child_value("Key");
  const std::string size = node.child_value("Size");
  try {
    // std::stoull throws on text without a leading number, including an empty one; the catch turns
    // that into a result so no exception leaves the listing.
    info.size = std::stoull(size);
  } catch (...) {
    return std::unexpected(Error::invalid_response("S3 listing: bad size \"" + size + "\""));
  }
  const auto modified = parse_rfc3339(node.child_value("LastModified"));
  if (!modified) {
    return std::unexpected(Error::invalid_response(
        "S3 listing: bad LastModified \"" + std::string(node.child_value("LastModified")) + "\""));
  }
  info.last_modified = *modified;
  // The node is tested first so that an absent ETag stays unset instead of becoming an empty
  // string.
  if (const pugi::xml_node tag = node.child("ETag")) info.e_tag = tag.child_value();
  return info;
}

}  // namespace

// Fetches a single page; the caller loops, passing next_token back as the continuation until it is
// unset. With prefix "a/" and delimiter "/", the keys "a/x" and "a/b/y" come back as the object
// "a/x" and the common prefix "a/b/".
Result<ListPage> Client::list(std::string_view prefix, std::optional<std::string_view> delimiter,
                              std::optional<std::string_view> continuation,
                              std::optional<std::string_view> start_after,
                              std::optional<int> max_keys) const {
  Call call{"GET",
            object_path(""),
            {{"list-type", "2"}},
            {},
            {},
            fmt::format("ListObjectsV2 s3://{}/{}", config_.bucket, prefix)};
  // A virtual-hosted bucket address lists at "/", a path-style one at "/bucket".
  if (!config_.virtual_hosted_style) call.path.pop_back();
  if (!prefix.empty()) call.query.emplace_back("prefix", std::string(prefix));
  if (delimiter) call.query.emplace_back("delimiter", std::string(*delimiter));
  if (continuation) call.query.emplace_back("continuation-token", std::string(*continuation));
  if (start_after) call.query.emplace_back("start-after", std::string(*start_after));
  if (max_keys) call.query.emplace_back("max-keys", std::to_string(*max_keys));
  auto response = send(std::move(call));
  if (!response) return std::unexpected(response.error());

  pugi::xml_document doc;
  if (!doc.load_buffer(response->body.data(), response->body.size())) {
    return std::unexpected(Error::invalid_response("S3 listing: the answer is not XML"));
  }
  const pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) return std::unexpected(Error::invalid_response("S3 listing: no ListBucketResult"));
  ListPage page;
  for (const pugi::xml_node node : root.children("Contents")) {
    auto info = object_of(node);
    // One unreadable entry fails the whole page, so a caller never takes a partial listing for a
    // complete one.
    if (!info) return std::unexpected(info.error());
    page.objects.push_back(std::move(*info));
  }
  for (const pugi::xml_node node : root.children("CommonPrefixes")) {
    page.common_prefixes.emplace_back(node.child_value("Prefix"));
  }
  // The string_view makes this compare text, not pointers. A truncated page without a token is an
  // error, because treating it as the last page would silently lose the remaining keys.
  if (std::string_view(root.child_value("IsTruncated")) == "true") {
    page.next_token = root.child_value("NextContinuationToken");
    if (page.next_token->empty()) {
      return std::unexpected(Error::invalid_response("S3 listing: truncated without a token"));
    }
  }
  return page;
}

Result<std::vector<DeleteFailure>> Client::delete_objects(
    const std::vector<std::string>& keys) const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Delete");
  // In quiet mode S3 reports only the keys it failed to delete, which is all this method returns.
  root.append_child("Quiet").text().set("true");
  for (const auto& key : keys)
    root.append_child("Object").append_child("Key").text().set(key.c_str());
  // The XML is serialized once into a local string: the MD5 must cover exactly the bytes sent, and
  // the call only views them, so the string has to outlive send. pugixml escapes characters such
  // as "&" in keys.
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  const std::string body = out.str();
  Call call{
      "POST",
      object_path(""),
      {{"delete", ""}},
      {{"Content-MD5", crypto::base64(crypto::md5(body))}, {"Content-Type", "application/xml"}},
      body,
      fmt::format("DeleteObjects s3://{} ({} keys)", config_.bucket, keys.size())};
  // For bucket "b", object_path gives "/b/" in path style; the bucket itself is addressed as "/b".
  if (!config_.virtual_hosted_style) call.path.pop_back();
  auto response = send(std::move(call));
  if (!response) return std::unexpected(response.error());
  pugi::xml_document answer;
  answer.load_buffer(response->body.data(), response->body.size());
  std::vector<DeleteFailure> failures;
  // A successful status can still carry failures for single keys, so these are returned as data
  // and not as an error. No Error elements means an empty vector.
  for (const pugi::xml_node error : answer.child("DeleteResult").children("Error")) {
    failures.push_back(DeleteFailure{error.child_value("Key"), error.child_value("Code"),
                                     error.child_value("Message")});
  }
  return failures;
}

}  // namespace platform::cloud::s3
