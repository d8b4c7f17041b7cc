#include "platform/cuid2/cuid2.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <random>

namespace platform::cuid2 {
namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// Fresh random bytes from the system generator; a seeded engine only if it fails.
void random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) == 1) return;
  thread_local std::mt19937_64 engine{std::random_device{}()};
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(engine());
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  random_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
  return value;
}

// Big-endian bytes as base 36, most significant digit first.
std::string base36(std::array<unsigned char, 64> digits) {
  std::string out;
  auto begin = digits.begin();
  while (begin != digits.end()) {
    unsigned remainder = 0;
    for (auto it = begin; it != digits.end(); ++it) {
      const unsigned value = remainder * 256 + *it;
      *it = static_cast<unsigned char>(value / 36);
      remainder = value % 36;
    }
    out.insert(out.begin(), kAlphabet[remainder]);
    while (begin != digits.end() && *begin == 0) ++begin;
  }
  return out;
}

std::array<unsigned char, 64> sha3_512(const std::string& input) {
  std::array<unsigned char, 64> digest{};
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha3_512(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, input.data(), input.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) random_bytes(digest.data(), digest.size());  // still unpredictable, never repeated
  return digest;
}

const std::string& fingerprint() {
  static const std::string value = std::to_string(::getpid()) + ":" + std::to_string(random_u64()) +
                                   ":" + std::to_string(random_u64());
  return value;
}

std::atomic<std::uint64_t>& counter() {
  static std::atomic<std::uint64_t> value{random_u64() % 476782367};
  return value;
}

}  // namespace

std::string create_id(std::size_t length) {
  assert(length >= 2 && length <= 32);
  unsigned char letter = 0;
  random_bytes(&letter, 1);
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  std::array<unsigned char, 32> salt{};
  random_bytes(salt.data(), salt.size());
  std::string input = std::to_string(now);
  input.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  input += std::to_string(counter().fetch_add(1));
  input += fingerprint();
  std::string hashed = base36(sha3_512(input));
  // The leading digit of the hash is biased; it is dropped, as the letter takes its place.
  std::string id(1, static_cast<char>('a' + letter % 26));
  id += hashed.substr(1, length - 1);
  return id;
}

bool is_cuid(std::string_view id, std::size_t length) {
  if (id.size() != length || id.empty() || id[0] < 'a' || id[0] > 'z') return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace platform::cuid2
