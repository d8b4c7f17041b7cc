#pragma once
// The PDF object model: object identifiers, the ten object kinds, dictionaries that keep their
// insertion order, and streams. Objects own their payloads and copying one copies the whole tree;
// a `Reference` only names another object, which the document resolves.
//
// Thread-safety: plain values; concurrent reads are safe, changes need exclusive access.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pdfweave/error.hpp"
#include "pdfweave/fwd.hpp"
#include "pdfweave/limits.hpp"

namespace pdfweave {

/// Names an indirect object. Ordered by number, then generation.
struct ObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;

  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

enum class ObjectKind : std::uint8_t {
  Null,
  Boolean,
  Integer,
  Real,
  Name,
  String,
  Array,
  Dictionary,
  Stream,
  Reference,
};

enum class StringFormat : std::uint8_t { Literal, Hexadecimal };

/// A name without its slash, escapes already resolved.
struct Name {
  Bytes bytes;
  friend bool operator==(const Name&, const Name&) = default;
};

/// A string's bytes (escapes resolved) and how it was written.
struct String {
  Bytes bytes;
  StringFormat format = StringFormat::Literal;
  friend bool operator==(const String&, const String&) = default;
};

using Array = std::vector<Object>;

/// A map from key bytes to objects that remembers insertion order. Setting a present key replaces
/// its value and moves it to the end; look-up is by exact bytes.
class Dictionary {
 public:
  using Entry = std::pair<Bytes, Object>;

  class const_iterator;

  Dictionary();
  ~Dictionary();
  Dictionary(const Dictionary& other);
  Dictionary(Dictionary&& other) noexcept;
  Dictionary& operator=(const Dictionary& other);
  Dictionary& operator=(Dictionary&& other) noexcept;

  /// The value under `key`, or `DictKey`.
  [[nodiscard]] Result<const Object*> get(BytesView key) const;
  [[nodiscard]] Result<Object*> get_mut(BytesView key);
  /// The value under `key` with references followed through `document`; `DictKey` when absent.
  [[nodiscard]] Result<const Object*> get_deref(BytesView key, const Document& document) const;
  /// The value under `key`, or null.
  const Object* find(BytesView key) const;
  Object* find_mut(BytesView key);
  bool has(BytesView key) const { return find(key) != nullptr; }

  /// Inserts, or replaces and moves the entry to the end of the order.
  void set(Bytes key, Object value);
  /// Takes the entry out; nothing when absent.
  std::optional<Object> remove(BytesView key);

  /// "Type" when it is a name in valid UTF-8, else "Linearized" when that key exists, else
  /// `DictKey`.
  [[nodiscard]] Result<std::string> type_name() const;
  /// True exactly when "Type" is a name equal to `name`.
  bool type_is(BytesView name) const;

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  /// Entries from the oldest insertion to the newest.
  const_iterator begin() const;
  const_iterator end() const;

  /// <</Key value/Key value>>
  std::string debug_string() const;

  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  using Slot = std::optional<Entry>;
  std::size_t position(BytesView key) const;  // npos when absent
  void compact();

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(BytesView s) const { return std::hash<BytesView>{}(s); }
  };
  using Index = std::unordered_map<Bytes, std::size_t, Hash, std::equal_to<>>;

  std::vector<Slot> slots_;  // removed entries leave empty slots until the next compaction
  std::size_t live_ = 0;
  std::unique_ptr<Index> index_;  // built once the dictionary grows past a few entries
};

/// A stream's decoded bytes and the decoders' complaint about damaged data, if any.
struct DecodedContent {
  Bytes bytes;
  std::optional<std::string> warning;
};

/// A PDF stream: its dictionary and its bytes (still encoded, or decoded after `decompress`).
class Stream {
 public:
  Dictionary dict;
  Bytes content;
  /// Set only while the stream's length is unknown: the offset of its first data byte (relative
  /// to the parsed text, then absolute in the file once loading placed it).
  std::optional<std::uint64_t> start_position;

  Stream() = default;
  /// Sets "Length" to the content's length.
  Stream(Dictionary dictionary, Bytes content);

  /// Replaces the content and sets "Length" to its length (moving "Length" to the end).
  void set_content(Bytes bytes);

  /// The names of "Filter" in decoding order: `DictKey` when absent, `Type` when it is not a name
  /// or an array of names in valid UTF-8.
  [[nodiscard]] Result<std::vector<std::string>> filters() const;
  /// True for image data: "Subtype" Image, or a filter whose output is image samples (DCT,
  /// JPX, CCITT fax, JBIG2), which is never decoded.
  bool is_image_data() const;
  /// The first filter's name; `ObjectNotFound` for an empty list.
  [[nodiscard]] Result<std::string> filter() const;
  /// The content decoded through its filters and predictors, at most `limit` bytes (output past
  /// it is dropped with a warning, as for damaged data). The stream is not changed.
  /// Filters: FlateDecode, LZWDecode, ASCII85Decode, ASCIIHexDecode and RunLengthDecode (and
  /// their abbreviations Fl, LZW, A85, AHx, RL).
  /// Errors: those of `filters`, `Type` for image streams, image and unsupported filters and
  /// an empty filter list, `IO` from the predictor stage.
  [[nodiscard]] Result<DecodedContent> decode(std::uint64_t limit) const;
  /// What a reader is told when `decode` fails with `error`: the filter that is not decoded
  /// ("unsupported filter /Crypt (its data is encrypted)", "image data (/DCTDecode) is not
  /// decoded") when that is the cause, else the error's text.
  std::string decode_failure(const Error& error) const;
  /// `decode` for callers without a document: the warning goes to the log (target
  /// "pdfweave::object"). Documents record it as a diagnostic instead (`Document::decode_stream`).
  [[nodiscard]] Result<Bytes> decompressed_content(
      std::uint64_t limit = limits::kDefaultDecodeLimit) const;
  /// Replaces the content by the decoded content and removes "Filter" and "DecodeParms";
  /// changes nothing when decoding fails. Returns the decoders' warning, if any.
  std::optional<std::string> decompress(std::uint64_t limit = limits::kDefaultDecodeLimit);
  /// The predictor stage alone, with the given decode parameters (or none).
  [[nodiscard]] static Result<Bytes> decompress_predictor(Bytes bytes, const Dictionary* params);

  /// The dictionary's form followed by "stream...endstream".
  std::string debug_string() const;

  friend bool operator==(const Stream&, const Stream&) = default;
};

/// A tagged value of one of the ten kinds.
class Object {
 public:
  Object() = default;
  Object(Dictionary dictionary) : value_(std::move(dictionary)) {}  // NOLINT: implicit on purpose
  Object(Array array) : value_(std::move(array)) {}                 // NOLINT
  Object(Stream stream);                                            // NOLINT
  Object(ObjectId id) : value_(id) {}                               // NOLINT

  static Object null() { return Object(); }
  static Object boolean(bool value) { return Object(Value(value)); }
  static Object integer(std::int64_t value) { return Object(Value(value)); }
  static Object real(float value) { return Object(Value(value)); }
  static Object name(Bytes bytes) { return Object(Value(Name{std::move(bytes)})); }
  static Object string(Bytes bytes, StringFormat format = StringFormat::Literal) {
    return Object(Value(String{std::move(bytes), format}));
  }
  static Object reference(std::uint32_t number, std::uint16_t generation) {
    return Object(ObjectId{number, generation});
  }

  ObjectKind kind() const { return static_cast<ObjectKind>(value_.index()); }
  bool is_null() const { return kind() == ObjectKind::Null; }

  // Views that fail with `Type` for another kind.
  [[nodiscard]] Result<bool> as_bool() const;
  /// An `Integer`'s value (a `Real` does not qualify).
  [[nodiscard]] Result<std::int64_t> as_i64() const;
  /// A `Real`'s value or an `Integer` converted.
  [[nodiscard]] Result<float> as_float() const;
  [[nodiscard]] Result<BytesView> as_name() const;
  /// A `String`'s bytes.
  [[nodiscard]] Result<BytesView> as_str() const;
  [[nodiscard]] Result<const Array*> as_array() const;
  [[nodiscard]] Result<Array*> as_array_mut();
  [[nodiscard]] Result<const Dictionary*> as_dict() const;
  [[nodiscard]] Result<Dictionary*> as_dict_mut();
  [[nodiscard]] Result<const Stream*> as_stream() const;
  [[nodiscard]] Result<Stream*> as_stream_mut();
  [[nodiscard]] Result<ObjectId> as_reference() const;

  // Views that give null for another kind.
  const bool* if_bool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* if_integer() const { return std::get_if<std::int64_t>(&value_); }
  const float* if_real() const { return std::get_if<float>(&value_); }
  const Name* if_name() const { return std::get_if<Name>(&value_); }
  const String* if_string() const { return std::get_if<String>(&value_); }
  const Array* if_array() const { return std::get_if<Array>(&value_); }
  Array* if_array() { return std::get_if<Array>(&value_); }
  const Dictionary* if_dict() const { return std::get_if<Dictionary>(&value_); }
  Dictionary* if_dict() { return std::get_if<Dictionary>(&value_); }
  const Stream* if_stream() const;
  Stream* if_stream();
  const ObjectId* if_reference() const { return std::get_if<ObjectId>(&value_); }

  /// The textual form used in log lines and messages ("<</Type /Page/Count 3>>", "1 0 R").
  std::string debug_string() const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  // Streams are boxed so that every object stays small.
  class StreamBox {
   public:
    explicit StreamBox(Stream stream);
    StreamBox(const StreamBox& other);
    StreamBox(StreamBox&&) noexcept = default;
    StreamBox& operator=(const StreamBox& other);
    StreamBox& operator=(StreamBox&&) noexcept = default;
    ~StreamBox();
    Stream& get() { return *ptr_; }
    const Stream& get() const { return *ptr_; }

   private:
    std::unique_ptr<Stream> ptr_;
  };
  using Value = std::variant<std::monostate, bool, std::int64_t, float, Name, String, Array,
                             Dictionary, StreamBox, ObjectId>;
  explicit Object(Value value) : value_(std::move(value)) {}

  Value value_;
};

class Dictionary::const_iterator {
 public:
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using reference = const Entry&;
  using pointer = const Entry*;
  using iterator_category = std::forward_iterator_tag;

  const_iterator() = default;
  reference operator*() const { return **pos_; }
  pointer operator->() const { return &**pos_; }
  const_iterator& operator++() {
    ++pos_;
    skip();
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) {
    return a.pos_ == b.pos_;
  }

 private:
  friend class Dictionary;
  const_iterator(const Slot* pos, const Slot* end) : pos_(pos), end_(end) { skip(); }
  void skip() {
    while (pos_ != end_ && !pos_->has_value()) ++pos_;
  }
  const Slot* pos_ = nullptr;
  const Slot* end_ = nullptr;
};

inline Dictionary::const_iterator Dictionary::begin() const {
  return const_iterator(slots_.data(), slots_.data() + slots_.size());
}
inline Dictionary::const_iterator Dictionary::end() const {
  return const_iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size());
}

}  // namespace pdfweave
