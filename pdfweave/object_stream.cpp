/*
 * Decompresses a stream in place and turns its content into a map of objects. The bytes before
 * "First" are an index of number and offset pairs, which are split into tokens and converted; the
 * parser then reads one object at "First" plus each usable offset. A pair that cannot be used is
 * skipped, whereas a spent budget stops the reading and keeps the members gathered so far.
 */
#include "pdfweave/object_stream.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "platform/text/utf8.hpp"

namespace pdfweave::object_stream {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Tokens separated by Unicode white space. Requires: valid UTF-8.
std::vector<BytesView> split_white(BytesView s) {
  std::vector<BytesView> tokens;
  std::size_t i = 0, start = 0;
  bool in_token = false;
  while (i < s.size()) {
    // The position is saved before decoding moves past the character, so a token ends ahead of the
    // white space, however many bytes that takes.
    std::size_t at = i;
    platform::text::Decoded d = platform::text::decode_utf8(s, i);
    i += d.length;
    if (is_unicode_space(d.value)) {
      if (in_token) tokens.push_back(s.substr(start, at - start));
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      start = at;
    }
  }
  if (in_token) tokens.push_back(s.substr(start));
  return tokens;
}

// A 32-bit unsigned number with an optional leading '+'.
std::optional<std::uint32_t> to_u32(BytesView token) {
  // One sign is dropped: "+7" gives 7, while "+" alone is left empty and "++7" stops at the second
  // sign.
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap on a long token: 4294967295
    // passes, 4294967296 does not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::int64_t> required_integer(const Dictionary& dict, BytesView key) {
  const Object* value = dict.find(key);
  if (value == nullptr) return std::unexpected(Error::dict_key());
  if (value->if_integer() == nullptr) return std::unexpected(Error::type());
  return *value->if_integer();
}

// The decoders' warning about `stream` as a diagnostic of the loader.
void record_warning(diagnostics::Diagnostics* diagnostics, std::optional<std::string> warning,
                    std::optional<ObjectId> id) {
  if (diagnostics != nullptr && warning) {
    diagnostics->add(diagnostics::Severity::kWarning, "pdfweave::object", std::move(*warning), id);
  }
}

}  // namespace

Result<ObjectStream> ObjectStream::from_stream(Stream& stream, parser::LoadBudget* budget,
                                               std::optional<ObjectId> id,
                                               diagnostics::Diagnostics* diagnostics) {
  std::uint64_t limit = budget != nullptr ? budget->decode_limit() : limits::kDefaultDecodeLimit;
  // Noted before decompressing, because a "Filter" entry that is gone afterwards is the sign that
  // the content was decoded here and has to be charged.
  bool had_filter = stream.dict.has("Filter");
  record_warning(diagnostics, stream.decompress(limit), id);
  if (budget != nullptr && had_filter && !stream.dict.has("Filter")) {
    parser::LoadBudget::take(budget->decoded_bytes, stream.content.size());
  }
  ObjectStream result;
  // Empty content is an empty result even when "First" and "N" are missing.
  if (stream.content.empty()) return result;

  auto first = required_integer(stream.dict, "First");
  if (!first) return std::unexpected(first.error());
  auto n = required_integer(stream.dict, "N");
  if (!n) return std::unexpected(n.error());
  std::uint64_t start = *first < 0 ? 0 : static_cast<std::uint64_t>(*first);
  BytesView content = stream.content;
  if (content.size() < start) return std::unexpected(Error::offset(start));
  BytesView index = content.substr(0, start);
  if (!platform::text::is_valid_utf8(index)) return std::unexpected(Error::utf8());

  std::vector<BytesView> tokens = split_white(index);
  // Members that overlap read the same bytes again: a few kilobytes could expand to gigabytes.
  std::uint64_t reads = limits::member_read_budget_for(content.size());
  std::uint64_t* values = budget != nullptr ? &budget->values : nullptr;
  // With "First" 8 and the index "7 0 9 4 ", object 7 is read at 8 and object 9 at 12. A token
  // left without a partner is ignored.
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    auto number = to_u32(tokens[i]);
    auto offset = to_u32(tokens[i + 1]);
    if (!number || !offset) continue;
    std::uint64_t position = start + *offset;
    if (position >= content.size()) continue;
    BytesView from = content.substr(position);
    auto parsed = parser::_direct_object(from, 0, values);
    // Tested before the parse result, since a spent budget also makes the parse fail and would
    // otherwise pass for one bad member.
    if (values != nullptr && *values == 0) {
      budget->fail(budget->describe(parser::LoadBudget::Pool::kValues));
      break;
    }
    if (!parsed) continue;
    std::uint64_t read = from.size() - parsed->second.size();
    if (read > reads) {
      if (budget != nullptr) {
        std::string name = id ? fmt::format("{} {}", id->number, id->generation) : "?";
        budget->fail(fmt::format(
            "the members of object stream {} overlap: reading them takes more than its budget "
            "of {} bytes",
            name, limits::member_read_budget_for(content.size())));
      }
      break;
    }
    reads -= read;
    // When a number occurs twice, the later member replaces the earlier one.
    result.objects.insert_or_assign(ObjectId{*number, 0}, std::move(parsed->first));
  }
  return result;
}

}  // namespace pdfweave::object_stream
