/*
 * Carries out the store operations on S3 by calling the platform's S3 client and turning its
 * errors into ClientError with the store name and path. Small calls go straight through, while
 * get_opts, get_range and the results of writes pass through helpers in cloud. A multipart upload
 * opens an id first, then a sink feeds an S3PartTarget that sends the parts and finishes the
 * upload. Only-if-absent writes depend on the conditional_put setting, which is tested before
 * anything is sent.
 */
#include "vrell_io/client/s3.hpp"

#include <fmt/format.h>

#include <cstring>

#include "vrell_io/client/cloud_internal.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "S3";
// 10,485,760 bytes. S3 refuses parts under 5 MiB except the last one, so a smaller value here
// could make completing an upload fail.
constexpr std::size_t kPartSize = 10 * 1024 * 1024;

using platform::cloud::Error;

ClientError error_at(const Path& path, const Error& error) {
  return cloud::to_client_error(kStore, path, error);
}

// The location is the one the caller asked for; the size, time and tag come from S3's answer.
ObjectMeta meta_of(const Path& location, const platform::cloud::s3::ObjectInfo& info) {
  return ObjectMeta{location,
                    std::chrono::time_point_cast<std::chrono::nanoseconds>(info.last_modified),
                    info.size, info.e_tag};
}

// Parts go up as they fill; an object that never filled one part is written with one PUT and
// its upload dropped.
class S3PartTarget final : public cloud::PartTarget {
 public:
  S3PartTarget(std::shared_ptr<platform::cloud::s3::Client> client, Path location, std::string id)
      : client_(std::move(client)), location_(std::move(location)), id_(std::move(id)) {}

  Result<void> put_part(std::string part) override {
    // S3 numbers parts from 1, and the count of finished parts gives the next number: with two
    // stored, this is part 3. A failed part is not recorded, so its number is not used up. Parts
    // must come one after another, as the number is taken from parts_ without a lock.
    const int number = static_cast<int>(parts_.size()) + 1;
    auto tag = client_->upload_part(location_.as_str(), id_, number, part);
    if (!tag) return std::unexpected(error_at(location_, tag.error()));
    parts_.push_back({number, std::move(*tag)});
    return {};
  }

  // Called with the bytes left over after the full parts. For 25 MiB, two parts are already up and
  // the last 5 MiB go as part 3. An object with no bytes at all takes the first branch and is
  // written as an empty object.
  Result<void> complete(std::string last) override {
    // S3 does not complete an upload that has no parts, so a plain PUT takes its place. The PUT
    // comes before the abort: if it fails, the upload is still open and its id can still be given
    // to abort_multipart.
    if (parts_.empty()) {
      auto put = client_->put(location_.as_str(), last);
      if (!put) return std::unexpected(error_at(location_, put.error()));
      // The upload holds nothing; if dropping it fails the store forgets it in time.
      (void)client_->abort_multipart(location_.as_str(), id_);
      return {};
    }
    // With parts already sent, an empty rest adds nothing and is left out.
    if (!last.empty()) {
      if (auto put = put_part(std::move(last)); !put) return put;
    }
    auto done = client_->complete_multipart(location_.as_str(), id_, parts_);
    if (!done) return std::unexpected(error_at(location_, done.error()));
    return {};
  }

 private:
  std::shared_ptr<platform::cloud::s3::Client> client_;
  Path location_;
  std::string id_;
  std::vector<platform::cloud::s3::CompletedPart> parts_;
};

}  // namespace

std::string AmazonS3::display() const { return "AmazonS3(" + client_->config().bucket + ")"; }

std::string AmazonS3::debug() const { return "AmazonS3 { client: " + client_->debug() + " }"; }

Result<void> AmazonS3::put_opts(const Path& location, Bytes bytes, const PutOptions& opts) {
  const bool create = opts.mode == PutOptions::Mode::kCreate;
  // Refused rather than sent as a plain put, which would overwrite an existing object.
  if (create && !client_->config().conditional_put) {
    return std::unexpected(ClientError::not_implemented(kStore));
  }
  // A view, not a copy; the bytes argument keeps the shared buffer alive until the put returns.
  const std::string_view body(reinterpret_cast<const char*>(bytes->data()),
                              static_cast<std::size_t>(bytes->size()));
  return cloud::written(kStore, location, location, create,
                        client_->put(location.as_str(), body, create));
}

Result<MultipartUpload> AmazonS3::put_multipart(const Path& location) {
  auto id = client_->create_multipart(location.as_str());
  if (!id) return std::unexpected(error_at(location, id.error()));
  // The target and the caller both get the id, so an upload that is given up can be dropped
  // through abort_multipart with the same location.
  auto target = std::make_unique<S3PartTarget>(client_, location, *id);
  return MultipartUpload{*id, std::make_unique<cloud::MultipartSink>(std::move(target), kPartSize)};
}

Result<void> AmazonS3::abort_multipart(const Path& location, const std::string& multipart_id) {
  auto aborted = client_->abort_multipart(location.as_str(), multipart_id);
  if (!aborted) return std::unexpected(error_at(location, aborted.error()));
  return {};
}

Result<GetResult> AmazonS3::get_opts(const Path& location, const GetOptions& opts) {
  return cloud::get_via_head(*this, location, opts);
}

Result<Bytes> AmazonS3::get_range(const Path& location, Range range) {
  return cloud::read_range(kStore, location, range, [&](std::string& body) {
    return cloud::fetch_into(kStore, *client_, location, std::pair{range.start, range.end}, body);
  });
}

Result<ObjectMeta> AmazonS3::head(const Path& location) {
  auto info = client_->head(location.as_str());
  if (!info) return std::unexpected(error_at(location, info.error()));
  return meta_of(location, *info);
}

Result<void> AmazonS3::delete_object(const Path& location) {
  auto deleted = client_->delete_object(location.as_str());
  if (!deleted) return std::unexpected(error_at(location, deleted.error()));
  return {};
}

Result<void> AmazonS3::copy(const Path& from, const Path& to) {
  // The false means that no only-if-absent rule applies: an object already at the destination is
  // replaced.
  return cloud::written(kStore, to, from, false, client_->copy(from.as_str(), to.as_str()));
}

Result<void> AmazonS3::copy_if_not_exists(const Path& from, const Path& to) {
  // put_opts would refuse as well, but only after the whole source had been downloaded.
  if (!client_->config().conditional_put)
    return std::unexpected(ClientError::not_implemented(kStore));
  // S3 has no conditional copy: the bytes are read and written with the only-if-absent put.
  auto source = get(from);
  if (!source) return std::unexpected(std::move(source).error());
  // The absence test is made by S3 at the write, so an object created at the destination during
  // the read is not overwritten. The whole source passes through this process's memory.
  return put_opts(to, source->bytes, PutOptions{PutOptions::Mode::kCreate});
}

}  // namespace vrell_io::client
