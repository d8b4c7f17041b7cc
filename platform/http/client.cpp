/*
 * Sends HTTP requests through libcurl and returns the response status, or an error sorted by
 * cause. Both stream and fetch go through perform, which creates a handle, to perform_on, which
 * applies the options, registers the callbacks and runs the transfer. The callbacks share one
 * Transfer object in that function's frame: it carries the sink, the upload source and the size
 * limit to them, and flags back. A callback that stops the transfer sets its flag first, because
 * libcurl's own code would not tell the reasons apart.
 */
#include "platform/http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/http/transfer_internal.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

// call_once makes concurrent first callers wait until the library's global set-up has finished.
void internal::global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Header names compare without regard to case. The casts are needed because tolower is undefined
// for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  // Absent means no limit.
  std::optional<std::uint64_t> cap;
  // Counts bytes as the write callback gets them, after any content decoding, so a small
  // compressed body can still reach the limit.
  std::uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  // Null when the caller does not want the headers, as in stream.
  std::vector<Header>* headers = nullptr;
  // Stays null unless the request has an upload source; on_upload is registered in the same case.
  const BodySource* upload = nullptr;
  bool upload_failed = false;
};

long current_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Returning anything but the full count makes libcurl fail the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Counted before delivery, so the chunk that crosses the limit does not reach the sink. With a
  // limit of 10 and two chunks of 6, the first is delivered and the second, making 12, stops the
  // transfer.
  t.received += n;
  if (t.cap && t.received > *t.cap) {
    t.too_large = true;
    return 0;  // stops the transfer
  }
  // The sink gets the status with each chunk, so it can tell an error page from the wanted
  // content. Empty chunks are not passed on.
  if (n > 0 && !(*t.sink)(current_status(t.curl), std::string_view(data, n))) {
    t.aborted = true;
    return 0;
  }
  return n;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t capacity = size * count;
  const size_t n = (*t.upload)(buffer, capacity);
  // The source returns how many bytes it wrote, with 0 for the end. A count above the capacity
  // cannot be a real length and serves as its signal to stop.
  if (n > capacity) {
    t.upload_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // The full length is returned even for lines that are not kept, as a smaller count would end the
  // transfer.
  if (t.headers == nullptr) return line.size();
  if (line.starts_with("HTTP/")) {
    t.headers->clear();  // a new response (after a redirect or a 100 Continue) starts
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return line.size();
}

Error transfer_error(CURLcode code, const Transfer& t, const char* detail, const Options& options) {
  std::string text = curl_easy_strerror(code);
  if (detail[0] != '\0') text = fmt::format("{}: {}", text, detail);
  // The flags are checked before the general codes, since a stop by a callback reaches this point
  // as a plain write or abort error. CURLE_FILESIZE_EXCEEDED is libcurl's own check of the size,
  // which can fail before on_body has seen a byte.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Error(Error::Code::kTooLarge, fmt::format("the response body exceeds {} bytes",
                                                     options.max_body_bytes.value_or(0)));
  }
  if (t.aborted) return Error(Error::Code::kAborted, "the transfer was stopped by its receiver");
  if (t.upload_failed) return Error(Error::Code::kAborted, "the upload was stopped by its source");
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error(Error::Code::kTimeout, text);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return Error(Error::Code::kInvalidRequest, text);
    default:
      return Error(Error::Code::kTransport, text);
  }
}

// Hosts of the loopback, in the forms the library compares: a name with its subdomains, a
// CIDR block of addresses, an IPv6 address.
constexpr std::string_view kLoopbackHosts = "localhost,127.0.0.0/8,::1";

void set_body(CURL* curl, const Request& request) {
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method != "GET")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.upload) {
    // This option alone would send PUT; a different method word comes from the custom request
    // above.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Without a size libcurl cannot announce a length, and on HTTP/1.1 it sends the body in
    // chunks.
    if (request.upload_size) {
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(*request.upload_size));
    }
    return;
  }
  // Methods such as POST and PUT get a body even when it is empty, so that a length of 0 is sent.
  const bool sends_body = request.method != "GET" && request.method != "DELETE";
  if (sends_body || !request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // libcurl keeps this pointer without copying, so the request must live until the transfer
    // ends. The explicit size above lets the body contain null bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
}

// header_list is an output even on failure: the caller has to free whatever was appended before
// the error.
Result<void> set_up(CURL* curl, const Request& request, const Options& options,
                    curl_slist*& header_list) {
  // Credentials go in headers: a user name or password in the address would be sent (as basic
  // authentication, perhaps in the clear) to a host the address's text hides.
  if (auto parts = parse_url(request.url); parts && parts->has_user_info) {
    return std::unexpected(
        Error(Error::Code::kInvalidRequest, "the address must not hold a user name or password"));
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which does not work in programs with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Plain http is allowed to carry a key to the loopback only because it never leaves the
  // machine; through a proxy from the environment it would, in the clear. The exceptions also
  // hold for every host a redirect reaches.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, internal::proxy_exceptions().c_str());
  // Outside addresses must not reach local files or other protocols, not even by a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  // Covers the whole transfer, connecting included. To libcurl a zero here means no limit, while a
  // zero connect timeout selects its default.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Lets libcurl refuse early when the server announces a larger size; on_body enforces the limit
  // for the bytes that arrive. The min keeps a huge limit from turning negative in curl_off_t.
  // libcurl reads 0 as no limit, so a limit of 0 is left to on_body.
  if (options.max_body_bytes) {
    curl_easy_setopt(
        curl, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::min<std::uint64_t>(*options.max_body_bytes, INT64_MAX)));
  }
  // The first option checks the certificate chain, the second that the certificate matches the
  // host name.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can decode
  set_body(curl, request);
  // libcurl would wait for a "100 Continue" before large bodies, and would label a body without
  // a type as a form; signed requests must carry exactly the headers given.
  header_list = curl_slist_append(header_list, "Expect:");
  const bool typed = std::ranges::any_of(
      request.headers, [](const Header& h) { return same_name(h.first, "Content-Type"); });
  // A name with a colon and no value tells libcurl to leave out the header it would add itself.
  if (!typed) header_list = curl_slist_append(header_list, "Content-Type:");
  for (const auto& [name, value] : request.headers) {
    // The append returns null on failure and leaves the old list intact, so the result is checked
    // before it replaces header_list. The text is copied into the list, so the temporary string
    // may go.
    curl_slist* grown = curl_slist_append(header_list, fmt::format("{}: {}", name, value).c_str());
    if (grown == nullptr)
      return std::unexpected(Error(Error::Code::kInvalidRequest, "out of memory"));
    header_list = grown;
  }
  if (header_list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  return {};
}

Result<long> perform(const Request& request, const Options& options, const BodySink& sink,
                     std::vector<Header>* headers) {
  internal::global_init();
  std::unique_ptr<CURL, internal::EasyDeleter> curl(curl_easy_init());
  if (!curl)
    return std::unexpected(Error(Error::Code::kInvalidRequest, "could not start a transfer"));
  return internal::perform_on(curl.get(), request, options, sink, headers);
}

}  // namespace

std::string internal::proxy_exceptions() {
  const char* user = std::getenv("no_proxy");
  if (user == nullptr || user[0] == '\0') user = std::getenv("NO_PROXY");
  if (user == nullptr || user[0] == '\0') return std::string(kLoopbackHosts);
  // The library reads "*" only as the whole list.
  if (std::string_view(user) == "*") return "*";
  return fmt::format("{},{}", user, kLoopbackHosts);
}

Result<long> internal::perform_on(CURL* curl, const Request& request, const Options& options,
                                  const BodySink& sink, std::vector<Header>* headers) {
  curl_slist* raw_list = nullptr;
  auto ready = set_up(curl, request, options, raw_list);
  // Takes ownership before the result is checked, so a list left half built by a failure is freed
  // too.
  std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);
  if (!ready) return std::unexpected(ready.error());

  Transfer transfer{curl, &sink, options.max_body_bytes, 0, false, false, headers};
  if (request.upload) {
    transfer.upload = &request.upload;
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
  }
  // Starts empty, which transfer_error reads as no further detail.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // Blocks until the transfer ends and calls the callbacks from within, so the local Transfer and
  // buffer live long enough.
  const CURLcode code = curl_easy_perform(curl);
  // The handle may go back to a pool: it must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // An HTTP status such as 404 is not a failure here; the caller gets it as the result.
  if (code != CURLE_OK) return std::unexpected(transfer_error(code, transfer, detail, options));
  return current_status(curl);
}

// Returns the first match, so later values of a repeated header have to be read from headers.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// The end is exclusive here but inclusive in the header: 0 and 100 give "bytes=0-99". It must be
// greater than start, as an end of 0 would wrap around.
std::string range_header(std::uint64_t start, std::uint64_t end) {
  return fmt::format("bytes={}-{}", start, end - 1);
}

Result<long> stream(const Request& request, const Options& options, const BodySink& sink) {
  return perform(request, options, sink, nullptr);
}

Result<Response> fetch(const Request& request, const Options& options) {
  Response response;
  // Ignores the status and accepts each chunk, so the bodies of error responses are collected as
  // well. The size is bounded by max_body_bytes when that is set.
  const BodySink collect = [&](long, std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  auto status = perform(request, options, collect, &response.headers);
  // A failed transfer drops the part of the body received so far.
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

}  // namespace platform::http
