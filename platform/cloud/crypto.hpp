#pragma once
// Hashes, MACs, signatures and the base-64 and hex forms the cloud protocols use, over OpenSSL.
// Digests and MACs are returned as raw bytes in a std::string.
//
// Thread-safety: every function may be called from any number of threads at once.

#include <string>
#include <string_view>

#include "platform/cloud/error.hpp"

namespace platform::cloud::crypto {

std::string sha256(std::string_view data);
std::string md5(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

/// Lower-case hex of every byte.
std::string hex(std::string_view bytes);
std::string base64(std::string_view bytes);
/// The URL-safe alphabet without padding (JSON web tokens).
std::string base64url(std::string_view bytes);
/// Standard alphabet, padding optional; white space is not allowed. Errors: kInvalidConfig.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

/// RSASSA-PKCS1-v1_5 with SHA-256 over `data`, with the private key in PEM form (PKCS #8 or
/// PKCS #1). Errors: kInvalidConfig when the key cannot be read; the key never appears in it.
[[nodiscard]] Result<std::string> rsa_sha256_sign(std::string_view pem_key, std::string_view data);

}  // namespace platform::cloud::crypto
