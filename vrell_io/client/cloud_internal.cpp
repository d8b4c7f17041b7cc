#include "vrell_io/client/cloud_internal.hpp"

#include "vrell_io/client/config_key.hpp"

namespace vrell_io::client::cloud {
namespace {

// Keeps the downloaded text alive for as long as the buffer that views it.
class StringBuffer final : public arrow::Buffer {
 public:
  explicit StringBuffer(std::shared_ptr<std::string> text)
      : arrow::Buffer(reinterpret_cast<const std::uint8_t*>(text->data()),
                      static_cast<std::int64_t>(text->size())),
        text_(std::move(text)) {}

 private:
  std::shared_ptr<std::string> text_;
};

std::optional<std::chrono::milliseconds> parse_duration(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  const long long amount = std::stoll(std::string(text.substr(0, digits)));
  const std::string_view unit = text.substr(digits);
  if (unit.empty() || unit == "s") return std::chrono::seconds(amount);
  if (unit == "ms") return std::chrono::milliseconds(amount);
  if (unit == "m" || unit == "min") return std::chrono::minutes(amount);
  return std::nullopt;
}

}  // namespace

Result<void> apply_client_keys(const Config& config, platform::cloud::ClientOptions& options,
                               std::string_view store) {
  if (auto it = config.find(keys::kAllowHttp); it != config.end()) {
    options.allow_http = config_flag(it->second);
  }
  for (const auto [key, target] : {std::pair{keys::kTimeout, &options.timeout},
                                   std::pair{keys::kConnectTimeout, &options.connect_timeout}}) {
    auto it = config.find(key);
    if (it == config.end()) continue;
    auto duration = parse_duration(it->second);
    if (!duration) {
      return std::unexpected(ClientError::generic(std::string(store), "invalid duration for " +
                                                                          std::string(key) +
                                                                          ": "
                                                                          " + it->second + "
                                                                          ""));
    }
    *target = *duration;
  }
  return {};
}

ClientError to_client_error(std::string_view store, const Path& path,
                            const platform::cloud::Error& error) {
  if (error.code() == platform::cloud::Error::Code::kNotFound) {
    return ClientError::not_found(std::string(store), path, error.message());
  }
  return ClientError::generic(std::string(store), error.message());
}

std::expected<std::size_t, IoError> MultipartSink::write(std::span<const std::uint8_t> data) {
  if (failed_) return std::unexpected(*failed_);
  if (done_) return std::unexpected(IoError{"write after the upload was completed"});
  buffer_.append(reinterpret_cast<const char*>(data.data()), data.size());
  while (buffer_.size() >= part_size_) {
    std::string part = buffer_.substr(0, part_size_);
    buffer_.erase(0, part_size_);
    if (auto put = target_->put_part(std::move(part)); !put) {
      failed_ = IoError{put.error().to_string()};
      return std::unexpected(*failed_);
    }
  }
  return data.size();
}

std::expected<void, IoError> MultipartSink::flush() {
  if (failed_) return std::unexpected(*failed_);
  return {};
}

std::expected<void, IoError> MultipartSink::shutdown() {
  if (failed_) return std::unexpected(*failed_);
  if (done_) return {};
  if (auto completed = target_->complete(std::move(buffer_)); !completed) {
    failed_ = IoError{completed.error().to_string()};
    return std::unexpected(*failed_);
  }
  buffer_.clear();
  done_ = true;
  return {};
}

Bytes bytes_of(std::string bytes) {
  return std::make_shared<StringBuffer>(std::make_shared<std::string>(std::move(bytes)));
}

}  // namespace vrell_io::client::cloud
