#pragma once
// One S3 request before it is signed, shared by the files of the S3 client.

#include <string>
#include <string_view>

#include "platform/cloud/s3/client.hpp"

namespace platform::cloud::s3 {

struct Client::Call {
  std::string method;
  std::string path;  ///< raw path below the service address, from "/"
  QueryParams query;
  std::vector<http::Header> headers;
  std::string_view body;
  /// For error texts: "GET s3://bucket/key".
  std::string what;
};

/// The object's information from a HEAD or GET answer's headers.
ObjectInfo info_from_headers(std::string_view key, const http::Response& response);

}  // namespace platform::cloud::s3
