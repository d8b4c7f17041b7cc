/*
 * Implements the storage behind PDF dictionaries, the typed access to objects, structural equality
 * and the text form used in messages. A dictionary keeps its entries in a vector of slots in
 * insertion order; look-ups go through `position`, which scans the slots or asks a hash index that
 * maps each key to its slot number. Changes leave empty slots behind rather than shifting entries,
 * and `compact` later squeezes them out and renumbers the index. Printing and comparing both
 * recurse through nested arrays, dictionaries and streams, and neither follows references.
 */
#include "pdfweave/object.hpp"

#include <charconv>

#include <fmt/format.h>

#include "pdfweave/document.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave {
namespace {

// Small dictionaries are searched linearly; larger ones get a hash index.
constexpr std::size_t kIndexThreshold = 12;
constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

// The shortest digits that read back as the same float, written without an exponent.
void append_real(std::string& out, float value) {
  // The shortest scientific form of a float takes well under 64 characters. Should the conversion
  // fail, `text` is empty and nothing is appended.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  std::string_view text(buffer, ec == std::errc() ? end - buffer : 0);
  std::size_t e = text.find('e');
  if (e == std::string_view::npos) {  // inf or nan
    out.append(text);
    return;
  }
  std::string_view mantissa = text.substr(0, e);
  // `std::stoi` accepts the leading plus that `to_chars` writes, as in "1.25e+01".
  int exponent = std::stoi(std::string(text.substr(e + 1)));
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The value is 0.digits times 10^(exponent + 1).
  int point = exponent + 1;
  // 0.05 arrives as "5e-02": digits "5", point -1, so one zero goes between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 100 arrives as "1e+02": digits "1", point 3, so two zeros follow. No decimal point is
    // written, so a whole real looks like an integer in the output.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // 12.5 arrives as "1.25e+01": digits "125", point 2, which splits them into "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
}

// Declared ahead because `append_dict` and `append_debug` call each other.
void append_debug(std::string& out, const Object& object);

void append_dict(std::string& out, const Dictionary& dict) {
  out += "<<";
  for (const auto& [key, value] : dict) {
    out += '/';
    out += platform::text::to_utf8_lossy(key);
    out += ' ';
    append_debug(out, value);
  }
  out += ">>";
}

// Each case dereferences its `if_` view without a test, which holds because `kind` is the index of
// the variant's active alternative. Names and literal strings are written without escaping, so a
// string that contains ")" does not read back as the same string; the output is for people, not
// for a parser.
void append_debug(std::string& out, const Object& object) {
  switch (object.kind()) {
    case ObjectKind::Null: out += "null"; break;
    case ObjectKind::Boolean: out += *object.if_bool() ? "true" : "false"; break;
    case ObjectKind::Integer: out += fmt::format("{}", *object.if_integer()); break;
    case ObjectKind::Real: append_real(out, *object.if_real()); break;
    case ObjectKind::Name:
      out += '/';
      out += platform::text::to_utf8_lossy(object.if_name()->bytes);
      break;
    case ObjectKind::String: {
      const String& s = *object.if_string();
      if (s.format == StringFormat::Literal) {
        out += '(';
        out += platform::text::to_utf8_lossy(s.bytes);
        out += ')';
      } else {
        out += '<';
        for (unsigned char c : s.bytes) out += fmt::format("{:02x}", c);
        out += '>';
      }
      break;
    }
    case ObjectKind::Array: {
      out += '[';
      bool first = true;
      for (const Object& element : *object.if_array()) {
        if (!first) out += ' ';
        first = false;
        append_debug(out, element);
      }
      out += ']';
      break;
    }
    case ObjectKind::Dictionary: append_dict(out, *object.if_dict()); break;
    case ObjectKind::Stream:
      append_dict(out, object.if_stream()->dict);
      out += "stream...endstream";
      break;
    case ObjectKind::Reference: {
      ObjectId id = *object.if_reference();
      out += fmt::format("{} {} R", id.number, id.generation);
      break;
    }
  }
}

}  // namespace

// ---- Dictionary ----

Dictionary::Dictionary() = default;
// Defaulted here rather than in the class, since the slots hold `Object` by value and `Object` is
// still incomplete where the header defines `Dictionary`.
Dictionary::~Dictionary() = default;
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;

// Iteration skips empty slots, so the copy is dense and its slot numbers can differ from the
// source's. The index therefore cannot be copied; `compact` builds a new one, or none if 12 or
// fewer entries are left.
Dictionary::Dictionary(const Dictionary& other) : live_(0) {
  slots_.reserve(other.live_);
  for (const auto& entry : other) slots_.emplace_back(entry);
  live_ = slots_.size();
  if (other.index_ != nullptr) compact();
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
  // The copy is complete before the move replaces the old entries, so a failed allocation leaves
  // this dictionary as it was.
  if (this != &other) *this = Dictionary(other);
  return *this;
}

// Returns the number of a live slot, so callers may dereference the slot without a test. The
// linear scan stays short: without an index there are at most 12 live entries, and `set` and
// `remove` keep the slots to at most 2 * 12 + 8 = 32.
std::size_t Dictionary::position(BytesView key) const {
  if (index_ != nullptr) {
    auto it = index_->find(key);
    return it == index_->end() ? kNpos : it->second;
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].has_value() && slots_[i]->first == key) return i;
  }
  return kNpos;
}

// Moves the live entries together in their order. Slot numbers change, so the index is rebuilt
// from scratch, with its own copies of the keys, or dropped at 12 entries or fewer. Pointers
// obtained earlier from `find` or `find_mut` are invalid afterwards.
void Dictionary::compact() {
  std::vector<Slot> kept;
  kept.reserve(live_);
  for (auto& slot : slots_) {
    if (slot.has_value()) kept.push_back(std::move(slot));
  }
  slots_ = std::move(kept);
  if (slots_.size() > kIndexThreshold) {
    index_ = std::make_unique<Index>();
    index_->reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) index_->emplace(slots_[i]->first, i);
  } else {
    index_.reset();
  }
}

// The pointer leads into the slot vector, so a later `set` or `remove` may invalidate it.
const Object* Dictionary::find(BytesView key) const {
  std::size_t i = position(key);
  return i == kNpos ? nullptr : &slots_[i]->second;
}

Object* Dictionary::find_mut(BytesView key) {
  std::size_t i = position(key);
  return i == kNpos ? nullptr : &slots_[i]->second;
}

Result<const Object*> Dictionary::get(BytesView key) const {
  const Object* value = find(key);
  if (value == nullptr) return std::unexpected(Error::dict_key());
  return value;
}

Result<Object*> Dictionary::get_mut(BytesView key) {
  Object* value = find_mut(key);
  if (value == nullptr) return std::unexpected(Error::dict_key());
  return value;
}

Result<const Object*> Dictionary::get_deref(BytesView key, const Document& document) const {
  const Object* value = find(key);
  if (value == nullptr) return std::unexpected(Error::dict_key());
  auto resolved = document.dereference(*value);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  return resolved->second;
}

void Dictionary::set(Bytes key, Object value) {
  std::size_t i = position(key);
  if (i != kNpos) {
    // The entry is already the newest, so overwriting it in place keeps the order and leaves no
    // empty slot.
    if (i + 1 == slots_.size()) {
      slots_[i]->second = std::move(value);
      return;
    }
    // The index still maps the key to this emptied slot until the assignment below overwrites it
    // with the new slot number.
    slots_[i].reset();
    --live_;
  }
  slots_.emplace_back(std::in_place, std::move(key), std::move(value));
  ++live_;
  if (index_ != nullptr) (*index_)[slots_.back()->first] = slots_.size() - 1;
  // Compact when removed slots dominate, and build the index once the dictionary is large.
  bool sparse = slots_.size() > 2 * live_ + 8;
  // The 13th live entry triggers the first index. Sparseness is the other trigger: setting two
  // keys in turn leaves one empty slot each time, and once there are 13 slots, more than 2 * 2 +
  // 8, they shrink back to 2.
  bool needs_index = index_ == nullptr && live_ > kIndexThreshold;
  if (sparse || needs_index) compact();
}

std::optional<Object> Dictionary::remove(BytesView key) {
  std::size_t i = position(key);
  if (i == kNpos) return std::nullopt;
  Object value = std::move(slots_[i]->second);
  // Erased before the slot is reset, because `key` may be a view of the very key stored in that
  // slot. The other entries keep their slot numbers, so the rest of the index stays valid.
  if (index_ != nullptr) index_->erase(index_->find(key));
  slots_[i].reset();
  --live_;
  while (!slots_.empty() && !slots_.back().has_value()) slots_.pop_back();
  if (slots_.size() > 2 * live_ + 8) compact();
  return value;
}

Result<std::string> Dictionary::type_name() const {
  const Object* type = find("Type");
  // A "Type" that is not a name, or not valid UTF-8, is treated like an absent one and falls
  // through to "Linearized", whose value is not looked at.
  if (type != nullptr) {
    if (const Name* name = type->if_name(); name != nullptr && platform::text::is_valid_utf8(name->bytes)) {
      return name->bytes;
    }
  }
  if (has("Linearized")) return std::string("Linearized");
  return std::unexpected(Error::dict_key());
}

// Compares raw bytes and does not follow references: a "Type" stored as a reference gives false.
bool Dictionary::type_is(BytesView name) const {
  const Object* type = find("Type");
  if (type == nullptr) return false;
  const Name* n = type->if_name();
  return n != nullptr && n->bytes == name;
}

std::string Dictionary::debug_string() const {
  std::string out;
  append_dict(out, *this);
  return out;
}

// Order counts: <</A 1/B 2>> differs from <</B 2/A 1>>. Empty slots do not, as both sides are
// walked by iterator. Equal live counts also keep `ib` from running past the end of `b`.
bool operator==(const Dictionary& a, const Dictionary& b) {
  if (a.live_ != b.live_) return false;
  auto ib = b.begin();
  for (const auto& entry : a) {
    if (entry.first != ib->first || !(entry.second == ib->second)) return false;
    ++ib;
  }
  return true;
}

// ---- Stream ----

Stream::Stream(Dictionary dictionary, Bytes bytes)
    : dict(std::move(dictionary)), content(std::move(bytes)) {
  // The size is read from `content`, since `bytes` has been moved from by now.
  dict.set("Length", Object::integer(static_cast<std::int64_t>(content.size())));
}

void Stream::set_content(Bytes bytes) {
  content = std::move(bytes);
  dict.set("Length", Object::integer(static_cast<std::int64_t>(content.size())));
}

std::string Stream::debug_string() const {
  std::string out;
  append_dict(out, dict);
  out += "stream...endstream";
  return out;
}

// ---- Object ----

Object::StreamBox::StreamBox(Stream stream) : ptr_(std::make_unique<Stream>(std::move(stream))) {}
// Copies the whole stream, so two objects never share one. The source must still hold its stream:
// a box that was moved from has a null pointer and may only be assigned to or destroyed.
Object::StreamBox::StreamBox(const StreamBox& other) : ptr_(std::make_unique<Stream>(*other.ptr_)) {}
Object::StreamBox& Object::StreamBox::operator=(const StreamBox& other) {
  if (this != &other) ptr_ = std::make_unique<Stream>(*other.ptr_);
  return *this;
}
Object::StreamBox::~StreamBox() = default;

Object::Object(Stream stream) : value_(StreamBox(std::move(stream))) {}

const Stream* Object::if_stream() const {
  const auto* box = std::get_if<StreamBox>(&value_);
  return box == nullptr ? nullptr : &box->get();
}

Stream* Object::if_stream() {
  auto* box = std::get_if<StreamBox>(&value_);
  return box == nullptr ? nullptr : &box->get();
}

namespace {
// Turns the null of an `if_` view into a `Type` error. Deducing the pointer type lets the const
// and the mutable accessors share it.
template <typename P>
Result<P> typed(P p) {
  if (p == nullptr) return std::unexpected(Error::type());
  return p;
}
}  // namespace

Result<bool> Object::as_bool() const {
  // The condition tests the pointer, not the value, so a stored false is returned as a success.
  if (const bool* b = if_bool()) return *b;
  return std::unexpected(Error::type());
}

Result<std::int64_t> Object::as_i64() const {
  if (const std::int64_t* i = if_integer()) return *i;
  return std::unexpected(Error::type());
}

Result<float> Object::as_float() const {
  if (const float* f = if_real()) return *f;
  // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
  if (const std::int64_t* i = if_integer()) return static_cast<float>(*i);
  return std::unexpected(Error::type());
}

Result<BytesView> Object::as_name() const {
  // The view refers to the bytes inside this object and must not outlive them; `as_str` works the
  // same way.
  if (const Name* n = if_name()) return BytesView(n->bytes);
  return std::unexpected(Error::type());
}

Result<BytesView> Object::as_str() const {
  if (const String* s = if_string()) return BytesView(s->bytes);
  return std::unexpected(Error::type());
}

Result<const Array*> Object::as_array() const { return typed(if_array()); }
Result<Array*> Object::as_array_mut() { return typed(if_array()); }
Result<const Dictionary*> Object::as_dict() const { return typed(if_dict()); }
Result<Dictionary*> Object::as_dict_mut() { return typed(if_dict()); }
Result<const Stream*> Object::as_stream() const { return typed(if_stream()); }
Result<Stream*> Object::as_stream_mut() { return typed(if_stream()); }

Result<ObjectId> Object::as_reference() const {
  if (const ObjectId* id = if_reference()) return *id;
  return std::unexpected(Error::type());
}

std::string Object::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

// Kinds must match first, so the integer 1 and the real 1.0 differ. Strings also compare how they
// were written: (A) and <41> hold the same byte but are unequal. A real that is NaN is unequal
// even to itself, and so is any tree that contains one.
bool operator==(const Object& a, const Object& b) {
  if (a.kind() != b.kind()) return false;
  // Streams compare dictionary, content and `start_position`. They are settled here, so the switch
  // has no case for them.
  if (a.kind() == ObjectKind::Stream) return *a.if_stream() == *b.if_stream();
  switch (a.kind()) {
    case ObjectKind::Null: return true;
    case ObjectKind::Boolean: return *a.if_bool() == *b.if_bool();
    case ObjectKind::Integer: return *a.if_integer() == *b.if_integer();
    case ObjectKind::Real: return *a.if_real() == *b.if_real();
    case ObjectKind::Name: return *a.if_name() == *b.if_name();
    case ObjectKind::String: return *a.if_string() == *b.if_string();
    case ObjectKind::Array: return *a.if_array() == *b.if_array();
    case ObjectKind::Dictionary: return *a.if_dict() == *b.if_dict();
    case ObjectKind::Reference: return *a.if_reference() == *b.if_reference();
    default: return false;
  }
}

}  // namespace pdfweave
