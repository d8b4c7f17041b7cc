/*
 * Answers Google Cloud Storage JSON API requests from an in-memory map of objects, so that client
 * code can be tested over HTTP. A request enters through `handle`, which takes the lock and routes
 * it to the token exchange, the uploads or the object calls; everything but the exchange needs a
 * bearer token that the exchange issued. Simple uploads and rewrites store an object at once,
 * while a resumable upload gathers its chunks in a session and stores the object when the total is
 * announced. Protocol mistakes are recorded as violations, which a test can read afterwards, and
 * some of them do not stop the request.
 */
#include "vrell_io/tests/gcs_fake.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/cloud/crypto.hpp"
#include "platform/cloud/url.hpp"

namespace vrell_io::testing {
namespace {

using Json = nlohmann::json;
using platform::http::testing::Reply;

constexpr std::size_t kChunkUnit = 256 * 1024;
constexpr std::size_t kPageSize = 3;  // small, so listings must follow page tokens

// Matches the name exactly, including case and the single space after the colon. Searching from a
// line break keeps the request line out. An absent header gives "", the same as an empty one.
std::string header(const platform::http::testing::ReceivedRequest& request, std::string_view name) {
  const std::string needle = "\r\n" + std::string(name) + ": ";
  const auto at = request.head.find(needle);
  if (at == std::string::npos) return "";
  const auto start = at + needle.size();
  return request.head.substr(start, request.head.find("\r\n", start) - start);
}

// Splits both URL queries and form bodies. "a=1&b" gives a → "1" and b → ""; when a key repeats,
// the last value wins.
std::map<std::string, std::string> query_of(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    out[platform::cloud::percent_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : platform::cloud::percent_decode(pair.substr(eq + 1));
  }
  return out;
}

// Follows the service's JSON error shape, with the reason inside the `errors` list and the message
// given at both levels.
Reply error(int status, const std::string& reason, const std::string& message) {
  const Json body{{"error",
                   {{"code", status},
                    {"message", message},
                    {"errors", Json::array({{{"reason", reason}, {"message", message}}})}}}};
  return Reply::with(status, body.dump()).header("Content-Type", "application/json");
}

Reply json(int status, const Json& body) {
  return Reply::with(status, body.dump()).header("Content-Type", "application/json");
}

std::string now_rfc3339() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // Flooring to whole days gives the calendar date, and the remainder is the UTC time of day,
  // printed with milliseconds as in "07:08:09.012Z".
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss time(now - days);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return text;
}

}  // namespace

GcsFake::GcsFake(std::string bucket) : bucket_(std::move(bucket)) {
  // Each instance makes its own RSA key. The PEM copy goes out in the service account JSON for the
  // client to sign with, and the key object stays here to verify those signatures.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data only lends a pointer into the BIO, so the text is copied before the BIO is
  // freed.
  private_pem_.assign(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  key_ = key;
  // The handler captures `this`, so the object must stay at the same address for as long as the
  // server may call it.
  server_.set_handler([this](const Request& request) { return handle(request); });
}

GcsFake::~GcsFake() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// The token address points back at this server, which brings the client's exchange to `token`. The
// e-mail must stay equal to the issuer checked there.
std::string GcsFake::service_account_json() const {
  return Json{{"type", "service_account"},
              {"project_id", "tests"},
              {"private_key_id", "key-1"},
              {"private_key", private_pem_},
              {"client_email", "writer@tests.iam.gserviceaccount.com"},
              {"token_uri", server_.url("/token")}}
      .dump();
}

// Returns a copy made under the lock, so a test can read it while requests are still being served.
std::vector<std::string> GcsFake::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

int GcsFake::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

// Takes no lock itself: it is called from request handling, where `handle` already holds the
// mutex.
void GcsFake::violation(std::string what) { violations_.push_back(std::move(what)); }

Reply GcsFake::handle(const Request& request) {
  // Held for the whole request, so requests run one at a time and the methods called from here use
  // the maps without locking. Calling `violations` or `exchanges` from them would lock the mutex a
  // second time.
  std::lock_guard lock(mutex_);
  const auto question = request.path.find('?');
  const std::string path = request.path.substr(0, question);
  const auto query =
      query_of(question == std::string::npos ? "" : request.path.substr(question + 1));
  // Comes before the authorization check because a client has no token until this call succeeds.
  if (path == "/token") return token(request);
  const std::string auth = header(request, "Authorization");
  // The 7 skips "Bearer ". Only text issued by `token` passes, and nothing here removes a token
  // again, whatever lifetime was reported.
  if (!auth.starts_with("Bearer ") || !tokens_.contains(auth.substr(7))) {
    violation(request.method + " " + path + " without a bearer token from the exchange");
    return error(401, "required", "Login Required");
  }
  if (path == "/upload/storage/v1/b/" + bucket_ + "/o") return upload(request, query);
  return storage(request, path, query);
}

// Checks a signed JWT in stages: the form fields, the three-part shape, then signature and claims
// together. Each failure is recorded and answered with 400, and no token is issued.
Reply GcsFake::token(const Request& request) {
  const auto form = query_of(request.body);
  if (request.method != "POST" ||
      header(request, "Content-Type") != "application/x-www-form-urlencoded" ||
      form.count("grant_type") == 0 ||
      form.at("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") {
    violation("token request is not a jwt-bearer form post");
    return json(400, {{"error", "unsupported_grant_type"}});
  }
  const std::string assertion = form.count("assertion") ? form.at("assertion") : "";
  const auto dot1 = assertion.find('.');
  const auto dot2 = assertion.rfind('.');
  // A token has the form header.claims.signature. "a.b" has the same first and last dot and is
  // refused.
  if (dot1 == std::string::npos || dot1 == dot2) {
    violation("the assertion is not a JSON web token");
    return json(400, {{"error", "invalid_grant"}});
  }
  // JWT parts use the URL alphabet without padding, so both are turned back to standard base64:
  // six characters, for example, get "==". Text that fails to decode becomes empty and fails the
  // later checks.
  const auto decode = [](std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4) text.push_back('=');
    return platform::cloud::crypto::base64_decode(text).value_or("");
  };
  // With exceptions off, bad JSON yields a discarded value. The `is_object` tests below catch it
  // before `value` is called, which would throw on anything but an object.
  const Json head = Json::parse(decode(assertion.substr(0, dot1)), nullptr, false);
  const Json claims =
      Json::parse(decode(assertion.substr(dot1 + 1, dot2 - dot1 - 1)), nullptr, false);
  const std::string signature = decode(assertion.substr(dot2 + 1));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signature covers the encoded text before the second dot, so the first `dot2` bytes of the
  // assertion are verified rather than the decoded JSON.
  const bool verified =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) ==
          1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(assertion.data()),
                       dot2) == 1;
  EVP_MD_CTX_free(ctx);
  // The expiry is compared only with the issue time, not with the clock.
  const bool claims_ok = head.is_object() && head.value("alg", "") == "RS256" &&
                         claims.is_object() &&
                         claims.value("iss", "") == "writer@tests.iam.gserviceaccount.com" &&
                         claims.value("aud", "") == server_.url("/token") &&
                         claims.value("scope", "").find("devstorage") != std::string::npos &&
                         claims.value("exp", 0LL) > claims.value("iat", 0LL);
  if (!verified || !claims_ok) {
    violation("the assertion's signature or claims are wrong");
    return json(400, {{"error", "invalid_grant"}});
  }
  // The counter moves only after all checks pass, so `exchanges` reports successful exchanges, and
  // every token text is different.
  const std::string issued = "fake-token-" + std::to_string(++exchanges_);
  tokens_.insert(issued);
  return json(200, {{"access_token", issued}, {"expires_in", 3599}, {"token_type", "Bearer"}});
}

// The name must exist, since `at` throws otherwise. Generation and size are sent as strings, as
// the JSON API does with 64-bit numbers.
Reply GcsFake::resource(const std::string& name) const {
  const Object& object = objects_.at(name);
  return json(200, {{"kind", "storage#object"},
                    {"name", name},
                    {"bucket", bucket_},
                    {"generation", std::to_string(object.generation)},
                    {"size", std::to_string(object.bytes.size())},
                    {"updated", object.updated},
                    {"etag", "e" + std::to_string(object.generation)}});
}

void GcsFake::store(const std::string& name, std::string bytes) {
  // Overwriting also takes a new generation, so a replaced object can be told from the earlier
  // one.
  objects_[name] = Object{std::move(bytes), next_generation_++, now_rfc3339()};
}

Reply GcsFake::upload(const Request& request, const std::map<std::string, std::string>& query) {
  const std::string type = query.count("uploadType") ? query.at("uploadType") : "";
  if (request.method == "POST" && type == "media" && query.count("name")) {
    const std::string& name = query.at("name");
    // A generation match of 0 means the object must not exist yet. Other values are not compared.
    if (query.count("ifGenerationMatch") && query.at("ifGenerationMatch") == "0" &&
        objects_.count(name)) {
      return error(412, "conditionNotMet",
                   "At least one of the pre-conditions you specified did not hold.");
    }
    store(name, request.body);
    return resource(name);
  }
  if (request.method == "POST" && type == "resumable" && query.count("name")) {
    const std::string id = "session" + std::to_string(++sessions_opened_);
    // The session keeps the name because later chunks carry only the upload id from the Location
    // address. No object is visible until the last chunk arrives.
    sessions_[id] = Session{query.at("name"), {}};
    return Reply::with(200, "").header(
        "Location",
        server_.url("/upload/storage/v1/b/" + bucket_ + "/o?uploadType=resumable&upload_id=" + id));
  }
  if (request.method == "PUT" && type == "resumable" && query.count("upload_id") &&
      sessions_.count(query.at("upload_id"))) {
    return chunk(request, sessions_.at(query.at("upload_id")), query.at("upload_id"));
  }
  violation("unknown upload request " + request.method + " " + request.path);
  return error(400, "invalid", "bad upload request");
}

Reply GcsFake::chunk(const Request& request, Session& session, const std::string& id) {
  const std::string range = header(request, "Content-Range");
  unsigned long long first = 0, last = 0;
  char total[32] = {};
  const bool empty_final = std::sscanf(range.c_str(), "bytes */%31s", total) == 1;
  if (!empty_final &&
      std::sscanf(range.c_str(), "bytes %llu-%llu/%31s", &first, &last, total) != 3) {
    violation("bad Content-Range \"" + range + "\"");
    return error(400, "invalid", "bad Content-Range");
  }
  // A "*" as the total means that more chunks follow; a number marks the last one.
  const bool final = std::string(total) != "*";
  if (!empty_final && (first != session.bytes.size() || last + 1 - first != request.body.size())) {
    violation("chunk " + range + " does not continue the upload");
    return error(400, "invalid", "chunk out of place");
  }
  // Recorded but not refused, so the upload goes on and the test learns of it through
  // `violations`.
  if (!final && request.body.size() % kChunkUnit != 0) {
    violation("a chunk before the last is not a multiple of 256 KiB");
  }
  session.bytes += request.body;
  if (!final) {
    // Status 308 asks for more, and the range names the last byte held: "bytes=0-262143" after one
    // 256 KiB chunk.
    return Reply::with(308, "").header("Range",
                                       "bytes=0-" + std::to_string(session.bytes.size() - 1));
  }
  if (std::to_string(session.bytes.size()) != total)
    violation("the upload's total does not match its bytes");
  // Copied because `session` refers to the map entry that the erase below destroys.
  const std::string name = session.name;
  store(name, std::move(session.bytes));
  sessions_.erase(id);
  return resource(name);
}

Reply GcsFake::storage(const Request& request, const std::string& path,
                       const std::map<std::string, std::string>& query) {
  const std::string objects = "/storage/v1/b/" + bucket_ + "/o";
  if (path == objects && request.method == "GET") return list(query);
  if (!path.starts_with(objects + "/")) {
    violation("unknown path " + path);
    return error(404, "notFound", "Not Found");
  }
  std::string rest = path.substr(objects.size() + 1);
  // Must come before the single-segment check, since a rewrite path contains slashes of its own.
  if (const auto rewrite = rest.find("/rewriteTo/b/" + bucket_ + "/o/");
      rewrite != std::string::npos) {
    // Skips the 13 characters of "/rewriteTo/b/", the bucket name and the 3 of "/o/"; what is left
    // is the encoded target name.
    const std::string to = rest.substr(rewrite + 13 + bucket_.size() + 3);
    if (request.method != "POST") violation("rewrite is not a POST");
    return rewrite_object(platform::cloud::percent_decode(rest.substr(0, rewrite)),
                          platform::cloud::percent_decode(to), query);
  }
  // A name such as "a/b" has to arrive as "a%2Fb". The slip is recorded and the request continues.
  if (rest.find('/') != std::string::npos)
    violation("object name not encoded as one segment: " + rest);
  const std::string name = platform::cloud::percent_decode(rest);
  // Asking for an unknown object is a normal request, so it gets a 404 without a violation.
  if (!objects_.count(name))
    return error(404, "notFound", "No such object: " + bucket_ + "/" + name);
  if (request.method == "DELETE") {
    objects_.erase(name);
    return Reply::with(204, "");
  }
  if (request.method != "GET") {
    violation("unknown method " + request.method + " on an object");
    return error(405, "invalid", "Method Not Allowed");
  }
  // Without `alt` the reply describes the object; with it, the reply is the content.
  if (!query.count("alt")) return resource(name);
  const std::string& bytes = objects_.at(name).bytes;
  const std::string range = header(request, "Range");
  unsigned long long first = 0, last = 0;
  if (range.empty()) return Reply::with(200, bytes);
  // Both ends are required, so an open range like "bytes=5-" counts as bad.
  if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first > last) {
    violation("bad Range \"" + range + "\"");
    return error(400, "invalid", "bad Range");
  }
  // Also catches every range on an empty object, which keeps `size() - 1` below from wrapping.
  if (first >= bytes.size())
    return error(416, "requestedRangeNotSatisfiable", "Requested range not satisfiable");
  // An end past the object is cut back: for 10 bytes, "bytes=8-20" returns two bytes marked "bytes
  // 8-9/10".
  last = std::min<unsigned long long>(last, bytes.size() - 1);
  return Reply::with(206, bytes.substr(first, last - first + 1))
      .header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                   std::to_string(bytes.size()));
}

Reply GcsFake::list(const std::map<std::string, std::string>& query) {
  const std::string prefix = query.count("prefix") ? query.at("prefix") : "";
  const std::string delimiter = query.count("delimiter") ? query.at("delimiter") : "";
  const std::string after = query.count("pageToken") ? query.at("pageToken") : "";
  Json items = Json::array();
  std::set<std::string> prefixes;
  std::size_t taken = 0;
  std::string last;
  bool more = false;
  // The page token is the last name covered by the previous page, and `upper_bound` resumes
  // strictly after it.
  for (auto it = objects_.upper_bound(after); it != objects_.end(); ++it) {
    const std::string& name = it->first;
    if (!name.starts_with(prefix)) continue;
    // Tested only once another matching name turns up, so a listing of exactly three entries
    // carries no token. With a, b, c and d, the first page ends with token "c" and the second
    // holds d.
    if (taken == kPageSize) {
      more = true;
      break;
    }
    last = name;
    ++taken;
    if (!delimiter.empty()) {
      // The search starts after the prefix: with prefix "a/" and delimiter "/", the name "a/b/c"
      // folds into "a/b/", while "a/b" stays an item.
      if (const auto cut = name.find(delimiter, prefix.size()); cut != std::string::npos) {
        // A prefix counts once: the page continues after the last name below it.
        const std::string common = name.substr(0, cut + delimiter.size());
        prefixes.insert(common);
        while (std::next(it) != objects_.end() && std::next(it)->first.starts_with(common)) ++it;
        last = it->first;
        continue;
      }
    }
    // Reuses the metadata reply, so a listed entry has the same fields as a single lookup.
    items.push_back(Json::parse(resource(name).body));
  }
  Json body{{"kind", "storage#objects"}, {"items", items}};
  if (!prefixes.empty()) body["prefixes"] = prefixes;
  if (more) body["nextPageToken"] = last;
  return json(200, body);
}

Reply GcsFake::rewrite_object(const std::string& from, const std::string& to,
                              const std::map<std::string, std::string>& query) {
  if (!objects_.count(from))
    return error(404, "notFound", "No such object: " + bucket_ + "/" + from);
  if (query.count("ifGenerationMatch") && query.at("ifGenerationMatch") == "0" &&
      objects_.count(to)) {
    return error(412, "conditionNotMet",
                 "At least one of the pre-conditions you specified did not hold.");
  }
  // `store` takes the bytes by value, so they are copied before the map changes and an object can
  // be rewritten onto itself.
  store(to, objects_.at(from).bytes);
  const std::string size = std::to_string(objects_.at(to).bytes.size());
  // The copy finishes in one call, so `done` is true every time and no rewrite token is sent.
  return json(200, {{"kind", "storage#rewriteResponse"},
                    {"totalBytesRewritten", size},
                    {"objectSize", size},
                    {"done", true},
                    {"resource", Json::parse(resource(to).body)}});
}

}  // namespace vrell_io::testing
