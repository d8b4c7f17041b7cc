// Multipart uploads: create, upload a part, complete with the parts' ETags, abort.
#include <fmt/format.h>

#include <pugixml.hpp>
#include <sstream>

#include "platform/cloud/s3/call_internal.hpp"
#include "platform/cloud/s3/client.hpp"

namespace platform::cloud::s3 {
namespace {

// Raw format adds no indentation or line breaks, and the XML declaration is left out.
std::string xml_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

// Starts an upload and returns the id that ties the later calls together: upload_part for each
// piece, then complete_multipart with the collected ETags, or abort_multipart to drop it. The key
// must be the same throughout.
Result<std::string> Client::create_multipart(std::string_view key) const {
  auto response = send(Call{"POST",
                            object_path(key),
                            {{"uploads", ""}},
                            {},
                            {},
                            fmt::format("CreateMultipartUpload s3://{}/{}", config_.bucket, key)});
  if (!response) return std::unexpected(response.error());
  pugi::xml_document doc;
  doc.load_buffer(response->body.data(), response->body.size());
  std::string id = doc.child("InitiateMultipartUploadResult").child_value("UploadId");
  // The parse result needs no check of its own: where the element is missing, pugixml's null nodes
  // yield an empty id, which is caught here.
  if (id.empty()) {
    return std::unexpected(Error::invalid_response(fmt::format(
        "S3 CreateMultipartUpload s3://{}/{} answered no upload id", config_.bucket, key)));
  }
  return id;
}

// Sending the same part number again under one upload id replaces the earlier part, so a failed
// part can be repeated by itself.
Result<std::string> Client::upload_part(std::string_view key, std::string_view upload_id,
                                        int part_number, std::string_view body) const {
  auto response =
      send(Call{"PUT",
                object_path(key),
                {{"partNumber", std::to_string(part_number)}, {"uploadId", std::string(upload_id)}},
                {},
                body,
                fmt::format("UploadPart {} of s3://{}/{}", part_number, config_.bucket, key)});
  if (!response) return std::unexpected(response.error());
  auto e_tag = response->header("ETag");
  // Without its ETag the part could not be named in complete_multipart, so a successful status
  // alone is not enough.
  if (!e_tag) {
    return std::unexpected(Error::invalid_response(fmt::format(
        "S3 UploadPart {} of s3://{}/{} answered no ETag", part_number, config_.bucket, key)));
  }
  return *e_tag;
}

// Parts are written in the order given, without sorting; S3 expects ascending part numbers. Each
// ETag must be the one upload_part returned for that number, passed on unchanged, quotes included.
Result<void> Client::complete_multipart(std::string_view key, std::string_view upload_id,
                                        const std::vector<CompletedPart>& parts) const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("CompleteMultipartUpload");
  for (const auto& part : parts) {
    pugi::xml_node node = root.append_child("Part");
    node.append_child("PartNumber").text().set(part.number);
    node.append_child("ETag").text().set(part.e_tag.c_str());
  }
  const std::string body = xml_text(doc);
  // Kept in a local because the call is handed over to send, while the failure text below still
  // needs it.
  const std::string what = fmt::format("CompleteMultipartUpload s3://{}/{}", config_.bucket, key);
  auto response = send(Call{"POST",
                            object_path(key),
                            {{"uploadId", std::string(upload_id)}},
                            {{"Content-Type", "application/xml"}},
                            body,
                            what});
  if (!response) return std::unexpected(response.error());
  // Like a copy, completion can fail after its 200 status.
  if (auto document = parse_error_document(response->body)) {
    // As in copy, 500 replaces the misleading success status. A normal completion has a different
    // root element, so it does not get here.
    return std::unexpected(Error::service(
        500, document->first,
        fmt::format("S3 {} failed: {}: {}", what, document->first, document->second)));
  }
  return {};
}

// Discards the parts stored under the upload id. Unlike delete_object, this does not forgive a
// 404, so aborting an unknown upload returns an error that a cleanup path must expect.
Result<void> Client::abort_multipart(std::string_view key, std::string_view upload_id) const {
  auto response = send(Call{"DELETE",
                            object_path(key),
                            {{"uploadId", std::string(upload_id)}},
                            {},
                            {},
                            fmt::format("AbortMultipartUpload s3://{}/{}", config_.bucket, key)});
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace platform::cloud::s3
