// Stream filter chains: "Filter", "DecodeParms", the two decoders and the predictor stage.
#include <algorithm>

#include "pdfweave/filters/decoders.hpp"
#include "pdfweave/filters/png.hpp"
#include "pdfweave/object.hpp"
#include "platform/log/log.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave {
namespace {

constexpr std::string_view kLogTarget = "pdfweave::object";

// A predictor parameter: its integer value, the default when absent or of another kind, and at
// least `minimum`.
std::int64_t parameter(const Dictionary& params, BytesView key, std::int64_t fallback,
                       std::int64_t minimum) {
  // The minimum applies to the fallback as well, so callers may rely on a positive result: a
  // Columns of 0 or -5 becomes 1.
  const Object* value = params.find(key);
  std::int64_t v = fallback;
  if (value != nullptr && value->if_integer() != nullptr) v = *value->if_integer();
  return std::max(v, minimum);
}

// The filters whose output is image samples: never decoded, their streams are images.
bool is_image_filter(std::string_view name) {
  return name == "DCTDecode" || name == "DCT" || name == "JPXDecode" || name == "CCITTFaxDecode" ||
         name == "CCF" || name == "JBIG2Decode";
}

// The filters that `run_filter` decodes, by their full and abbreviated names.
bool is_decoded_filter(std::string_view name) {
  // Keep this list equal to the names handled in run_filter. decode_failure skips these names when
  // it looks for the filter to blame, so one missing here would be reported as unsupported.
  for (std::string_view known : {"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCII85Decode", "A85",
                                 "ASCIIHexDecode", "AHx", "RunLengthDecode", "RL"}) {
    if (name == known) return true;
  }
  return false;
}

// A filter's name for a message: "/Name", quoted when it holds more than printable ASCII (a
// name may hold any byte, and the message ends up in log lines).
std::string filter_label(std::string_view name) {
  // Bytes from 0x80 up fail one of the two tests whether char is signed or not. A space fails too,
  // so such a name is quoted.
  bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
  return plain ? "/" + std::string(name) : platform::text::debug_quoted("/" + std::string(name));
}

// One filter and the predictor stage; the decoder's complaint about damaged data is added to
// `warning`. The abbreviated names of inline images are accepted as well.
Result<Bytes> run_filter(const std::string& name, Bytes input, const Dictionary* params,
                         std::uint64_t limit, std::optional<std::string>& warning) {
  filters::DecodeOutput decoded;
  if (name == "FlateDecode" || name == "Fl") {
    // Empty input gives empty output without a warning; the decoder would report a missing end
    // marker.
    if (!input.empty()) decoded = filters::flate_decode(input, limit);
  } else if (name == "LZWDecode" || name == "LZW") {
    bool early = true;
    if (params != nullptr) {
      const Object* change = params->find("EarlyChange");
      // Early change is the default, and just an integer 0 turns it off; a value of another kind
      // is ignored.
      if (change != nullptr && change->if_integer() != nullptr && *change->if_integer() == 0) {
        early = false;
      }
    }
    decoded = filters::lzw_decode(input, early, limit);
  } else if (name == "ASCII85Decode" || name == "A85") {
    decoded = filters::ascii85_decode(input, limit);
  } else if (name == "ASCIIHexDecode" || name == "AHx") {
    decoded = filters::ascii_hex_decode(input, limit);
  } else if (name == "RunLengthDecode" || name == "RL") {
    decoded = filters::run_length_decode(input, limit);
  } else {
    // Image filters end up here as well as unknown ones; decode_failure later works out which name
    // caused it.
    return std::unexpected(Error::type());
  }
  // In a chain the first complaint is kept, since later ones are often just its consequence.
  if (decoded.error && !warning) warning = std::move(decoded.error);
  return Stream::decompress_predictor(std::move(decoded.bytes), params);
}

}  // namespace

// A missing Filter is a dict_key error, while a wrong kind or a name that is not valid UTF-8 is a
// Type error, and one bad element fails the whole list. An empty array succeeds with an empty
// list, so callers have to handle that case themselves.
Result<std::vector<std::string>> Stream::filters() const {
  const Object* filter = dict.find("Filter");
  if (filter == nullptr) return std::unexpected(Error::dict_key());
  auto to_text = [](const Object& o) -> Result<std::string> {
    const Name* n = o.if_name();
    if (n == nullptr || !platform::text::is_valid_utf8(n->bytes))
      return std::unexpected(Error::type());
    return n->bytes;
  };
  std::vector<std::string> names;
  if (filter->if_name() != nullptr) {
    auto name = to_text(*filter);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
    return names;
  }
  const Array* array = filter->if_array();
  if (array == nullptr) return std::unexpected(Error::type());
  for (const Object& element : *array) {
    auto name = to_text(element);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

// Either sign is enough: Subtype Image, or an image filter anywhere in the chain. A missing or
// malformed Filter counts as no image filter.
bool Stream::is_image_data() const {
  const Object* subtype = dict.find("Subtype");
  if (subtype != nullptr && subtype->if_name() != nullptr && subtype->if_name()->bytes == "Image")
    return true;
  auto names = filters();
  if (!names) return false;
  return std::any_of(names->begin(), names->end(),
                     [](const std::string& n) { return is_image_filter(n); });
}

Result<std::string> Stream::filter() const {
  auto names = filters();
  if (!names) return std::unexpected(std::move(names).error());
  if (names->empty()) return std::unexpected(Error::object_not_found());
  return std::move(names->front());
}

// Passes a copy of the content through the filters in their listed order, each one's output being
// the next one's input, and leaves the stream itself unchanged. The limit applies to each filter's
// output separately. Damaged data is not an error here: the bytes that were decoded come back with
// a warning.
Result<DecodedContent> Stream::decode(std::uint64_t limit) const {
  const Object* parms = dict.find("DecodeParms");
  // When DecodeParms is not a dictionary, the filters run without parameters.
  const Dictionary* params = parms == nullptr ? nullptr : parms->if_dict();
  auto names = filters();
  // This comes before the image test, so an image without a Filter gets the dict_key error, not
  // the Type error.
  if (!names) return std::unexpected(std::move(names).error());
  const Object* subtype = dict.find("Subtype");
  if (subtype != nullptr && subtype->if_name() != nullptr && subtype->if_name()->bytes == "Image") {
    return std::unexpected(Error::type());
  }
  if (names->empty()) return std::unexpected(Error::type());
  DecodedContent out;
  out.bytes = content;
  for (const std::string& name : *names) {
    auto decoded = run_filter(name, std::move(out.bytes), params, limit, out.warning);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    out.bytes = std::move(*decoded);
  }
  return out;
}

// Expects an error returned by decode on this same stream. A Type error carries no detail, so the
// cause is found again by walking the names in the order decode used: the first one that
// run_filter does not handle is where it stopped.
std::string Stream::decode_failure(const Error& error) const {
  if (error.kind() != ErrorKind::Type) return error.to_string();
  auto names = filters();
  if (!names) return "its Filter is not a name or an array of names";
  for (const std::string& name : *names) {
    if (is_decoded_filter(name)) continue;
    if (is_image_filter(name)) return "image data (" + filter_label(name) + ") is not decoded";
    std::string text = "unsupported filter " + filter_label(name);
    if (name == "Crypt") text += " (its data is encrypted)";
    return text;
  }
  if (names->empty()) return "its Filter is an empty array";
  // All the names are decodable at this point, so it must be Subtype Image that made decode
  // refuse.
  if (is_image_data()) return "image data is not decoded";
  return error.to_string();
}

Result<Bytes> Stream::decompressed_content(std::uint64_t limit) const {
  auto decoded = decode(limit);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  // The warning goes to the log because the result has no place for it, so a caller that must know
  // about damage should use decode.
  if (decoded->warning) ZORV_WARN(kLogTarget, "{}", *decoded->warning);
  return std::move(decoded->bytes);
}

// An empty result means either that decoding failed, which leaves the stream as it was, or that it
// succeeded without a warning.
std::optional<std::string> Stream::decompress(std::uint64_t limit) {
  auto decoded = decode(limit);
  if (!decoded) return std::nullopt;
  // The new content is no longer encoded, so both keys have to go, or a later decode would run the
  // filters on plain data.
  dict.remove("DecodeParms");
  dict.remove("Filter");
  set_content(std::move(decoded->bytes));
  return std::move(decoded->warning);
}

Result<Bytes> Stream::decompress_predictor(Bytes bytes, const Dictionary* params) {
  if (params == nullptr) return bytes;
  const Object* predictor = params->find("Predictor");
  if (predictor == nullptr || predictor->if_integer() == nullptr) return bytes;
  std::int64_t p = *predictor->if_integer();
  // Values 10 to 15 are treated alike because each row names its own filter in its first byte.
  // Other values return the bytes unchanged.
  if (p < 10 || p > 15) return bytes;
  std::int64_t columns = parameter(*params, "Columns", 1, 1);
  std::int64_t colors = parameter(*params, "Colors", 1, 1);
  std::int64_t bits = parameter(*params, "BitsPerComponent", 8, 8);
  std::int64_t bits_per_pixel = 0;
  // The minimums above keep all three values positive, so the casts to unsigned are exact. The
  // SIZE_MAX tests matter where size_t is narrower than 64 bits; the product with the columns is
  // checked in decode_frame.
  if (__builtin_mul_overflow(colors, bits, &bits_per_pixel) ||
      static_cast<std::uint64_t>(bits_per_pixel / 8) > SIZE_MAX ||
      static_cast<std::uint64_t>(columns) > SIZE_MAX) {
    return std::unexpected(
        Error::io(error::IoError::invalid_data("PNG predictor row length overflows")));
  }
  // For example, 3 colors of 8 bits and 100 columns give 3 bytes per pixel, so each row takes 301
  // bytes of input with its type byte.
  return filters::png::decode_frame(bytes, static_cast<std::size_t>(bits_per_pixel / 8),
                                    static_cast<std::size_t>(columns));
}

}  // namespace pdfweave
