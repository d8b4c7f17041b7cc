/*
 * Parses objects, streams and cross-reference sections by recursive descent over views of the
 * bytes. The composite rules work on a copy of the view and move the caller's view on when they
 * succeed, which lets another rule be tried at the same place. An indirect object is first tried
 * as a stream, then as a plain value; a stream whose "Length" is a reference leads back into the
 * indirect object rule through the cross-reference table. `ParseContext` carries what these calls
 * share: the file, the table, the budgets, the lengths being resolved and the last "endstream"
 * search.
 */
#include "pdfweave/parser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pdfweave/lexer.hpp"
#include "pdfweave/parser_aux.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave::parser {
namespace {

using lexer::peek;

// The space after a value is consumed with it, so the caller can test for the next value or a
// closing bracket at once.
std::optional<Object> direct_object(BytesView& in, std::size_t depth, std::uint64_t* values) {
  auto object = object_value(in, depth, /*allow_reference=*/true, values);
  if (object) lexer::space(in);
  return object;
}

// The view moves on when the whole form matches. For "12 0 5" the missing R leaves it in front of
// the 12.
std::optional<ObjectId> reference(BytesView& in) {
  BytesView rest = in;
  auto number = lexer::digits_u32(rest);
  if (!number) return std::nullopt;
  lexer::space(rest);
  auto generation = lexer::digits_u16(rest);
  if (!generation) return std::nullopt;
  lexer::space(rest);
  if (!lexer::keyword(rest, "R")) return std::nullopt;
  in = rest;
  return ObjectId{*number, *generation};
}

std::optional<Object> number(BytesView& in, bool allow_reference) {
  // Unsigned digits not followed by '.' are read once: as a reference when a generation and R
  // follow, else as an integer (a real needs the point), which is what trying the three rules
  // in their order gives.
  if (lexer::is_digit(peek(in))) {
    // "12 0 R" becomes a reference; "12 0 5" becomes the integer 12, with the view left right
    // after it; "12.5" is left to the real rule below.
    BytesView rest = in;
    auto value = lexer::digits_u64(rest);
    if (value && !rest.starts_with('.')) {
      // Object numbers have 32 bits, so a larger value cannot start a reference and is tried as an
      // integer only.
      if (allow_reference && *value <= UINT32_MAX) {
        BytesView after = rest;
        lexer::space(after);
        auto generation = lexer::digits_u16(after);
        if (generation) {
          lexer::space(after);
          if (lexer::keyword(after, "R")) {
            in = after;
            return Object(ObjectId{static_cast<std::uint32_t>(*value), *generation});
          }
        }
      }
      if (*value <= static_cast<std::uint64_t>(INT64_MAX)) {
        in = rest;
        return Object::integer(static_cast<std::int64_t>(*value));
      }
    }
  }
  if (allow_reference && lexer::is_digit(peek(in))) {
    if (auto id = reference(in)) return Object(*id);
  }
  // The real rule comes before the integer rule, which could otherwise accept the digits in front
  // of a point and leave the fraction behind.
  if (auto r = lexer::real(in)) return Object::real(*r);
  if (auto i = lexer::integer(in)) return Object::integer(*i);
  // A number too large for an integer is kept as a real, as other readers do, rather than
  // failing the array, dictionary or object around it.
  if (auto r = lexer::integer_out_of_range(in)) return Object::real(*r);
  return std::nullopt;
}

std::optional<Array> array(BytesView& in, std::size_t depth, std::uint64_t* values) {
  // Arrays and dictionaries nest by recursion, so this limit is what bounds the stack on deeply
  // nested input.
  if (depth >= limits::kMaxNesting) return std::nullopt;
  // The opening bracket is skipped unchecked: `object_value` calls this rule after seeing it.
  BytesView rest = in.substr(1);
  lexer::space(rest);
  Array items;
  while (auto item = direct_object(rest, depth + 1, values)) items.push_back(std::move(*item));
  // The loop stops at whatever is not a value. If that is not the closing bracket, the array as a
  // whole fails and the items read are dropped.
  if (rest.empty() || rest.front() != ']') return std::nullopt;
  in = rest.substr(1);
  return items;
}

std::optional<Dictionary> dictionary(BytesView& in, std::size_t depth, std::uint64_t* values) {
  if (depth >= limits::kMaxNesting || !in.starts_with("<<")) return std::nullopt;
  BytesView rest = in.substr(2);
  lexer::space(rest);
  Dictionary dict;
  while (!rest.empty() && rest.front() == '/') {
    // Key and value are read from a copy. When the value fails, `rest` still stands at the key, so
    // the test for ">>" fails and the dictionary is refused instead of being cut short.
    BytesView entry = rest;
    auto key = lexer::name(entry);
    lexer::space(entry);
    auto value = direct_object(entry, depth + 1, values);
    if (!value) break;
    dict.set(std::move(*key), std::move(*value));
    rest = entry;
  }
  if (!lexer::keyword(rest, ">>")) return std::nullopt;
  in = rest;
  return dict;
}

// Gives the length directly, or through the table when it is a reference. No value means that the
// length cannot be known yet, for instance because there is no table, and `stream` then leaves the
// data unread.
std::optional<std::int64_t> resolve_length(ParseContext& context, const Dictionary& dict) {
  const Object* length = dict.find("Length");
  if (length == nullptr) return std::nullopt;
  if (const auto* value = length->if_integer()) return *value;
  const ObjectId* id = length->if_reference();
  if (id == nullptr || context.table == nullptr) return std::nullopt;
  const auto* entry = context.table->get(id->number);
  // The entry has to be of the `Normal` kind, with the generation asked for and an offset inside
  // the file.
  const auto* normal = entry == nullptr ? nullptr : std::get_if<xref::Normal>(entry);
  if (normal == nullptr || normal->generation != id->generation ||
      normal->offset > context.file.size()) {
    return std::nullopt;
  }
  // A length that leads back to a stream being resolved, or too deep, gives no value.
  if (context.resolving.size() >= limits::kMaxLengthChain ||
      std::find(context.resolving.begin(), context.resolving.end(), *id) !=
          context.resolving.end()) {
    return std::nullopt;
  }
  // The id is on the list just while its object is parsed, and it is removed before the result is
  // tested, so a failure leaves the list balanced. If stream 5 has "5 0 R" as its length, the
  // inner call finds 5 listed and gives no value.
  context.resolving.push_back(*id);
  auto target = indirect_object(context, normal->offset, *id);
  context.resolving.pop_back();
  if (!target) return std::nullopt;
  const auto* value = target->second.if_integer();
  return value == nullptr ? std::nullopt : std::optional<std::int64_t>(*value);
}

// `kSoft` means that the input is not a stream and may be tried as a plain object, `kHard` that
// the object is to be refused, and `kStream` that one was produced.
enum class StreamOutcome { kSoft, kHard, kStream };

// The offset of `view` in the file, when it is a view into it.
std::optional<std::uint64_t> offset_in(const ParseContext& context, BytesView view) {
  // Compared through `std::less_equal`, which orders any two pointers; the built-in operators
  // promise no order for pointers into different buffers.
  const char* begin = context.file.data();
  const char* end = begin + context.file.size();
  if (std::less_equal<const char*>()(begin, view.data()) &&
      std::less_equal<const char*>()(view.data(), end)) {
    return static_cast<std::uint64_t>(view.data() - begin);
  }
  return std::nullopt;
}

// The offset in `from` of the next "endstream", reusing the last search where it covers this
// one.
std::optional<std::size_t> find_endstream(ParseContext& context, BytesView from) {
  constexpr std::string_view kKeyword = "endstream";
  auto at = offset_in(context, from);
  if (at && context.endstream_search) {
    auto [searched_from, found] = *context.endstream_search;
    // If a search from 100 found the word at 900, one from 300 is answered with 600 without
    // scanning. A search that found nothing answers for all later starts. Without this, many
    // streams with wrong lengths would each scan the rest of the file.
    if (*at >= searched_from && (!found || *found >= *at)) {
      if (!found) return std::nullopt;
      return static_cast<std::size_t>(*found - *at);
    }
  }
  std::size_t pos = from.find(kKeyword);
  std::optional<std::size_t> result =
      pos == BytesView::npos ? std::nullopt : std::optional<std::size_t>(pos);
  // A view into another buffer has no file offset, so its result is not remembered.
  if (at) {
    context.endstream_search =
        std::make_pair(*at, result ? std::optional<std::uint64_t>(*at + *result) : std::nullopt);
  }
  return result;
}

// The stream rule at `in` (which starts at the stream dictionary).
StreamOutcome stream(ParseContext& context, BytesView& in, Object& out) {
  BytesView rest = in;
  // Values spent here are not given back on a soft outcome, so the contents of a plain dictionary
  // are charged again when it is parsed as an object.
  auto dict = dictionary(rest, 0, &context.budget.values);
  if (!dict) return StreamOutcome::kSoft;
  lexer::space(rest);
  if (!lexer::keyword(rest, "stream") || !lexer::eol(rest)) return StreamOutcome::kSoft;
  std::uint64_t data_start = in.size() - rest.size();
  auto length = resolve_length(context, *dict);
  // With no length the stream is returned without content, and `start_position` records where its
  // data begins, counted from the dictionary until `_indirect_object` adjusts it.
  if (!length) {
    Stream pending;
    pending.dict = std::move(*dict);
    pending.start_position = data_start;
    out = Object(std::move(pending));
    in = rest;
    return StreamOutcome::kStream;
  }
  if (*length < 0) return StreamOutcome::kHard;
  auto found = stream_data(context, rest, static_cast<std::uint64_t>(*length));
  // With no "endstream" to be found, the view has not moved, and the caller reads the dictionary
  // alone as the object.
  if (!found) return StreamOutcome::kSoft;
  if (found->searched && context.diagnostics != nullptr) {
    context.diagnostics->add(
        diagnostics::Severity::kWarning, "pdfweave::reader",
        fmt::format("stream Length {} does not end at endstream; its data is the {} bytes "
                    "before it",
                    *length, found->data.size()),
        std::nullopt, offset_in(context, in));
  }
  BytesView data = found->data;
  std::uint64_t size = data.size();
  rest.remove_prefix(found->consumed);
  // Charged before the bytes are copied, so a stream over the budget is never allocated.
  if (!context.budget.spend(context.budget.copy_bytes, size, LoadBudget::Pool::kCopyBytes)) {
    return StreamOutcome::kHard;
  }
  out = Object(Stream(std::move(*dict), Bytes(data)));
  in = rest;
  return StreamOutcome::kStream;
}

}  // namespace

std::optional<StreamData> stream_data(ParseContext& context, BytesView from,
                                      std::optional<std::uint64_t> length) {
  if (length && *length <= from.size()) {
    // The length is believed only if "endstream" follows it, white space aside. For "abc" with a
    // line feed and "endstream", length 3 gives "abc" and 13 bytes consumed.
    BytesView after = from.substr(static_cast<std::size_t>(*length));
    lexer::white(after);  // an end of line, or only a space, or nothing
    if (lexer::keyword(after, "endstream")) {
      return StreamData{from.substr(0, static_cast<std::size_t>(*length)),
                        from.size() - after.size(), false};
    }
  }
  auto end = find_endstream(context, from);
  if (!end) return std::nullopt;
  BytesView data = from.substr(0, *end);
  // One line end before the keyword belongs to the syntax and not to the data. The pair is tested
  // first, or its carriage return would stay in the data.
  if (data.ends_with("\r\n")) {
    data.remove_suffix(2);
  } else if (data.ends_with('\n') || data.ends_with('\r')) {
    data.remove_suffix(1);
  }
  // The 9 is the length of "endstream", so the consumed part reaches past the keyword and includes
  // the line end trimmed above.
  return StreamData{data, *end + 9, true};
}

namespace {

// One subsection of a cross-reference table: header line and entries.
bool subsection(BytesView& in, xref::Xref& table, std::uint64_t& budget, bool& exhausted) {
  BytesView rest = in;
  auto first = lexer::digits_u64(rest);
  if (!first || !lexer::keyword(rest, " ")) return false;
  auto count = lexer::digits_u32(rest);
  if (!count) return false;
  lexer::keyword(rest, " ");
  if (!lexer::eol(rest)) return false;
  auto number = static_cast<std::uint32_t>(*first);
  while (true) {
    // Each entry is read from a copy. A line that does not fit, such as the next header "3 1" or
    // "trailer", ends the loop whatever the count said, and stays unread for the caller.
    BytesView line = rest;
    auto offset = lexer::digits_u32(line);
    if (!offset || !lexer::keyword(line, " ")) break;
    auto generation = lexer::digits_u32(line);
    if (!generation || !lexer::keyword(line, " ") || line.empty()) break;
    char type = line.front();
    if (type != 'n' && type != 'f') break;
    line.remove_prefix(1);
    if (!lexer::keyword(line, " \r") && !lexer::keyword(line, " \n") &&
        !lexer::keyword(line, "\r\n")) {
      break;
    }
    if (!LoadBudget::take(budget, 1)) {
      // The flag separates a spent budget from the normal end of the subsections, as both return
      // false.
      exhausted = true;
      return false;
    }
    // Free entries are not stored but still use up a number: under the header "0 2", a free line
    // followed by one in use stores object 1.
    if (type == 'n' && *generation <= 0xFFFF) {
      table.insert(number, xref::Normal{*offset, static_cast<std::uint16_t>(*generation)});
    }
    ++number;  // wraps modulo 2^32
    rest = line;
  }
  in = rest;
  return true;
}

// The table form: "xref", subsections, "trailer" and its dictionary.
std::optional<std::pair<xref::Xref, Dictionary>> table_form(BytesView in, std::uint64_t& budget,
                                                            bool& exhausted) {
  if (!lexer::keyword(in, "xref") || !lexer::eol(in)) return std::nullopt;
  xref::Xref table;
  std::size_t sections = 0;
  while (subsection(in, table, budget, exhausted)) ++sections;
  // A spent budget discards the sections already read, so a partial table is never returned.
  if (sections == 0 || exhausted) return std::nullopt;
  lexer::space(in);
  if (!lexer::keyword(in, "trailer")) return std::nullopt;
  lexer::space(in);
  // The trailer is parsed without a value budget; the nesting limit still applies.
  auto trailer = dictionary(in, 0, nullptr);
  if (!trailer) return std::nullopt;
  return std::make_pair(std::move(table), std::move(*trailer));
}

}  // namespace

// Each pool is derived from the file size. The total for decoded bytes starts at the limit of a
// single stream.
LoadBudget LoadBudget::for_file(std::uint64_t file_size) {
  LoadBudget budget;
  budget.file_size = file_size;
  budget.copy_bytes = limits::copy_budget_for(file_size);
  budget.values = limits::parsed_value_budget_for(file_size);
  budget.xref_entries = limits::xref_entry_budget_for(file_size);
  budget.stream_limit = limits::decode_limit_for(file_size);
  budget.decoded_bytes = budget.stream_limit;
  return budget;
}

bool LoadBudget::take(std::uint64_t& pool, std::uint64_t n) {
  // Compared before subtracting, since the unsigned pool would wrap. It is all or nothing: taking
  // 12 from 10 fails and leaves 10.
  if (n > pool) return false;
  pool -= n;
  return true;
}

// `take` with a consequence: a refusal also marks the document as having exceeded its budget.
bool LoadBudget::spend(std::uint64_t& pool, std::uint64_t n, Pool which) {
  if (take(pool, n)) return true;
  fail(describe(which));
  return false;
}

void LoadBudget::fail(std::string text) {
  // The first reason is kept; failures that follow from it do not replace it.
  if (!exceeded) exceeded = std::move(text);
}

// The budget is computed again from the file size because the pool itself has been counted down.
std::string LoadBudget::describe(Pool which) const {
  switch (which) {
    case Pool::kCopyBytes:
      return fmt::format("stream contents of this {}-byte file exceed its budget of {} bytes",
                         file_size, limits::copy_budget_for(file_size));
    case Pool::kValues:
      return fmt::format("objects of this {}-byte file hold more than its budget of {} values",
                         file_size, limits::parsed_value_budget_for(file_size));
  }
  return {};
}

// "%PDF-1.7" and a line end give "1.7". Without a line end there is no version.
std::optional<std::string> header(BytesView file) {
  if (!lexer::keyword(file, "%PDF-")) return std::nullopt;
  std::size_t end = file.find_first_of("\r\n");
  if (end == BytesView::npos) return std::nullopt;
  BytesView version = file.substr(0, end);
  if (!platform::text::is_valid_utf8(version)) return std::nullopt;
  return std::string(version);
}

std::optional<Object> object_value(BytesView& in, std::size_t depth, bool allow_reference,
                                   std::uint64_t* values) {
  // Tested before the budget, so running out of input costs nothing.
  if (in.empty()) return std::nullopt;
  // Every value takes one from the budget; an empty budget fails the parse.
  if (values != nullptr) {
    // Failed attempts are charged as well: "[1 2 3]" takes five, one for the array, three for its
    // items and one for the attempt at the closing bracket.
    if (*values == 0) return std::nullopt;
    --*values;
  }
  switch (peek(in)) {
    case 'n':
      if (lexer::keyword(in, "null")) return Object::null();
      return std::nullopt;
    case 't':
      if (lexer::keyword(in, "true")) return Object::boolean(true);
      return std::nullopt;
    case 'f':
      if (lexer::keyword(in, "false")) return Object::boolean(false);
      return std::nullopt;
    case '/':
      if (auto n = lexer::name(in)) return Object::name(std::move(*n));
      return std::nullopt;
    case '(':
      if (auto s = lexer::literal_string(in)) return Object::string(std::move(*s));
      return std::nullopt;
    case '<':
      // Strings and dictionaries both begin with '<', so the dictionary rule is tried once the
      // hexadecimal string rule has refused.
      if (auto s = lexer::hex_string(in)) {
        return Object::string(std::move(*s), StringFormat::Hexadecimal);
      }
      if (auto d = dictionary(in, depth, values)) return Object(std::move(*d));
      return std::nullopt;
    case '[':
      if (auto a = array(in, depth, values)) return Object(std::move(*a));
      return std::nullopt;
    default:
      return number(in, allow_reference);
  }
}

// Returns the unread rest along with the object, from which a caller can work out how many bytes
// were read.
std::optional<std::pair<Object, BytesView>> _direct_object(BytesView input, std::size_t depth,
                                                           std::uint64_t* values) {
  auto object = direct_object(input, depth, values);
  if (!object) return std::nullopt;
  return std::make_pair(std::move(*object), input);
}

Result<std::pair<ObjectId, Object>> indirect_object(ParseContext& context, std::uint64_t offset,
                                                    std::optional<ObjectId> expected) {
  // `substr` needs a start within the file. An offset equal to the size passes and then fails as a
  // parse error on the empty view.
  if (offset > context.file.size()) return std::unexpected(Error::parse(offset));
  return _indirect_object(context, context.file.substr(offset), offset, expected);
}

Result<std::pair<ObjectId, Object>> _indirect_object(ParseContext& context, BytesView input,
                                                     std::uint64_t offset,
                                                     std::optional<ObjectId> expected) {
  BytesView in = input;
  auto number = lexer::digits_u32(in);
  if (!number) return std::unexpected(Error::parse(offset));
  lexer::space(in);
  auto generation = lexer::digits_u16(in);
  if (!generation) return std::unexpected(Error::parse(offset));
  lexer::space(in);
  if (!lexer::keyword(in, "obj")) return std::unexpected(Error::parse(offset));
  lexer::space(in);
  ObjectId id{*number, *generation};
  // Compared before the body is parsed, so an entry that points at the wrong object spends no
  // budget.
  if (expected && *expected != id) return std::unexpected(Error::object_id_mismatch());

  // Taken before the stream rule moves the view. After "7 0 obj" and a line feed it is 8, so data
  // 30 bytes into the stream part starts at 38, counted from the start of `input`.
  std::uint64_t dict_offset = input.size() - in.size();
  Object object;
  switch (stream(context, in, object)) {
    case StreamOutcome::kHard:
      return std::unexpected(Error::parse(offset));
    case StreamOutcome::kStream:
      break;
    case StreamOutcome::kSoft: {
      auto direct = direct_object(in, 0, &context.budget.values);
      if (!direct) return std::unexpected(Error::parse(offset));
      object = std::move(*direct);
      break;
    }
  }
  lexer::space(in);
  // The result is ignored on purpose of leniency: an object without "endobj" is accepted.
  lexer::keyword(in, "endobj");
  if (Stream* s = object.if_stream(); s != nullptr && s->start_position) {
    std::uint64_t position = *s->start_position;
    // A sum that does not fit clears the position instead of wrapping to a wrong one.
    if (position > UINT64_MAX - dict_offset) {
      s->start_position.reset();
    } else {
      s->start_position = position + dict_offset;
    }
  }
  return std::make_pair(id, std::move(object));
}

Result<std::pair<xref::Xref, Dictionary>> xref_and_trailer(ParseContext& context,
                                                           std::uint64_t offset) {
  // The offset is clamped, so one past the end gives an empty view and ends as a trailer error.
  BytesView input = context.file.substr(std::min<std::uint64_t>(offset, context.file.size()));
  bool exhausted = false;
  if (auto table = table_form(input, context.budget.xref_entries, exhausted)) {
    const auto* size = table->second.find("Size");
    if (size == nullptr || size->if_integer() == nullptr) {
      return std::unexpected(Error::trailer());
    }
    table->first.size = static_cast<std::uint32_t>(*size->if_integer());
    return std::move(*table);
  }
  // A table that ran out of budget is reported at once and not tried as a cross-reference stream.
  if (exhausted) return std::unexpected(Error::xref(error::XrefError::Parse));
  auto object = _indirect_object(context, input, offset, std::nullopt);
  if (!object) return std::unexpected(Error::trailer());
  Stream* stream = object->second.if_stream();
  if (stream == nullptr) return std::unexpected(Error::xref(error::XrefError::Parse));
  return parser_aux::decode_xref_stream(*stream, &context.budget, context.diagnostics);
}

// Expects the view to start at the keyword and requires the end marker after the number. The value
// is not compared with the file size here.
std::optional<std::int64_t> xref_start(BytesView in) {
  if (!lexer::keyword(in, "startxref") || !lexer::eol(in)) return std::nullopt;
  auto value = lexer::integer(in);
  if (!value || !lexer::eol(in) || !lexer::keyword(in, "%%EOF")) return std::nullopt;
  return value;
}

}  // namespace pdfweave::parser
