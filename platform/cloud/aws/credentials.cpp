#include "platform/cloud/aws/credentials.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "platform/cloud/aws/profile_file.hpp"

namespace platform::cloud::aws {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_either(const char* name, const char* other) {
  auto value = env(name);
  return value ? value : env(other);
}

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string Credentials::debug() const {
  std::string expiry_text = "None";
  if (expiry) {
    expiry_text = fmt::format(
        "Some({})",
        std::chrono::duration_cast<std::chrono::seconds>(expiry->time_since_epoch()).count());
  }
  return fmt::format(
      "Credentials {{ access_key_id: {}, secret_access_key: {}, session_token: {}, expiry: {} }}",
      access_key_id.debug(), secret_access_key.debug(),
      session_token ? "Some(" + session_token->debug() + ")" : "None", expiry_text);
}

std::optional<Clock::time_point> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 0 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0 ||
      text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (text[at] == '.') {
    long long scale = 100000000, nanos = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
    }
    fraction = std::chrono::nanoseconds(nanos);
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (oh < 0 || om < 0) return std::nullopt;
    offset_minutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
  } else if (at >= text.size() || (text[at] != 'Z' && text[at] != 'z')) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  const auto base = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                    std::chrono::minutes(minute - offset_minutes) + std::chrono::seconds(second);
  return std::chrono::time_point_cast<Clock::duration>(base + fraction);
}

Result<Credentials> EnvironmentProvider::provide_credentials() {
  auto key = env_either("AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY");
  if (!key) {
    return std::unexpected(
        Error::credentials_not_loaded("environment variable not set: AWS_ACCESS_KEY_ID"));
  }
  auto secret = env_either("AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY");
  if (!secret) {
    return std::unexpected(
        Error::credentials_not_loaded("environment variable not set: AWS_SECRET_ACCESS_KEY"));
  }
  Credentials credentials{Secret(std::move(*key)), Secret(std::move(*secret)), std::nullopt,
                          std::nullopt};
  if (auto token = env("AWS_SESSION_TOKEN")) credentials.session_token = Secret(std::move(*token));
  if (auto expiry = env("AWS_CREDENTIAL_EXPIRATION")) {
    credentials.expiry = parse_rfc3339(*expiry);
    if (!credentials.expiry) {
      return std::unexpected(Error::credentials(
          "AWS_CREDENTIAL_EXPIRATION is not an RFC 3339 time: \"" + *expiry + "\""));
    }
  }
  return credentials;
}

std::string ProfileProvider::debug() const {
  return fmt::format("ProfileProvider {{ profile: {} }}",
                     profile_ ? "Some(\"" + *profile_ + "\")" : "None");
}

Result<Credentials> ProfileProvider::provide_credentials() {
  const std::string name = profile_.value_or(selected_profile());
  const auto section = load_profile(name);
  if (!section) {
    return std::unexpected(
        Error::credentials_not_loaded("no profile \"" + name + "\" in the AWS profile files"));
  }
  const auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = section->find(key);
    if (it == section->end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto key = value("aws_access_key_id");
  auto secret = value("aws_secret_access_key");
  if (!key || !secret) {
    if (value("role_arn") || value("credential_process") || value("sso_session") ||
        value("sso_start_url")) {
      return std::unexpected(Error::credentials(
          "profile \"" + name +
          "\" gets its credentials from a role, a process or single sign-on, which is not "
          "supported; give aws_access_key_id and aws_secret_access_key"));
    }
    return std::unexpected(Error::credentials(
        "profile \"" + name + "\" lacks aws_access_key_id or aws_secret_access_key"));
  }
  Credentials credentials{Secret(std::move(*key)), Secret(std::move(*secret)), std::nullopt,
                          std::nullopt};
  if (auto token = value("aws_session_token"))
    credentials.session_token = Secret(std::move(*token));
  return credentials;
}

std::string ChainProvider::debug() const {
  std::string out = "ChainProvider { members: [";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i > 0) out += ", ";
    out += members_[i]->debug();
  }
  return out + "] }";
}

Result<Credentials> ChainProvider::provide_credentials() {
  std::string tried;
  for (const auto& member : members_) {
    auto credentials = member->provide_credentials();
    if (credentials || credentials.error().code() != Error::Code::kCredentialsNotLoaded) {
      return credentials;
    }
    tried += (tried.empty() ? "" : "; ") + credentials.error().message();
  }
  return std::unexpected(Error::credentials_not_loaded("no AWS credentials found: " + tried));
}

CredentialsProviderPtr default_credential_chain(std::optional<std::string> /*region*/) {
  // The members shipped here read local settings only, so none needs the region yet.
  return std::make_shared<ChainProvider>(std::vector<CredentialsProviderPtr>{
      std::make_shared<EnvironmentProvider>(), std::make_shared<ProfileProvider>()});
}

}  // namespace platform::cloud::aws
