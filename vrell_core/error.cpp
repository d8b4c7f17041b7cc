/*
 * Builds errors of many kinds and turns them into texts. The factories put one kind's struct,
 * usually with the caller's source location, into value_, and box plain messages as BoxedError
 * where the kind carries a source. Readers dispatch on value_ with std::visit: one visitor writes
 * the display text, another builds a node tree for the debug text, and generic lambdas pick out
 * source, location or message by the members a kind has. Beside the kind, condition_ can mark an
 * error as a missing file, so callers can test for that without reading the text.
 */
#include "vrell_core/error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include <cstring>

#include "vrell_core/utils/debug_text.hpp"

namespace vrell_core::error {

namespace dt = utils::debug_text;

Location Location::from(const std::source_location& loc) {
  return Location{loc.file_name(), loc.line(), loc.column()};
}

std::string Location::to_string() const { return fmt::format("{}:{}:{}", file, line, column); }

// The doubled braces are fmt's escape for literal ones, giving for example Location { file:
// "a.cpp", line: 3, column: 7 }.
std::string Location::debug() const {
  return fmt::format("Location {{ file: {}, line: {}, column: {} }}", dt::quote(file), line,
                     column);
}

std::string quote_text(std::string_view text) { return dt::quote(text); }

// Backs a BoxedError made from plain text. It ends a cause chain, as it has no cause of its own.
// type() and get() must agree: the pointer leads to a std::string, which is the type reported.
struct BoxedError::MessageModel final : BoxedError::Concept {
  explicit MessageModel(std::string m) : message(std::move(m)) {}
  std::string text() const override { return message; }
  std::string debug() const override { return dt::quote(message); }
  const BoxedError* cause() const override { return nullptr; }
  const std::type_info& type() const override { return typeid(std::string); }
  const void* get() const override { return &message; }
  std::string message;
};

BoxedError BoxedError::message(std::string text) {
  return BoxedError(std::make_unique<MessageModel>(std::move(text)));
}

BoxedError::~BoxedError() = default;

// These calls go through impl_ without a null check, so the box must hold a model.
std::string BoxedError::to_string() const { return impl_->text(); }
std::string BoxedError::debug() const { return impl_->debug(); }
const BoxedError* BoxedError::cause() const { return impl_->cause(); }

// The enumerator's number is the index, so the names must stand in the order of ErrorKind: 0 gives
// InvalidInput, 2 gives SchemaMismatch. A new kind needs its name at the same position; otherwise
// later kinds get wrong names or the read goes past the end.
std::string_view kind_name(ErrorKind kind) {
  static constexpr std::string_view kNames[] = {"InvalidInput",
                                                "DatasetAlreadyExists",
                                                "SchemaMismatch",
                                                "DatasetNotFound",
                                                "CorruptFile",
                                                "NotSupported",
                                                "CommitConflict",
                                                "Internal",
                                                "PrerequisiteFailed",
                                                "Arrow",
                                                "Schema",
                                                "NotFound",
                                                "IO",
                                                "Index",
                                                "IndexNotFound",
                                                "InvalidTableLocation",
                                                "Stop",
                                                "Wrapped",
                                                "Cloned"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {

Location here(const std::source_location& loc) { return Location::from(loc); }

// The message part of the text form, before the location.
struct TextVisitor {
  // std::visit requires a call for each alternative of the variant, so a new kind does not compile
  // until both this visitor and DebugVisitor handle it.
  std::string operator()(const InvalidInput& e) const {
    return "Invalid user input: " + e.source.to_string();
  }
  std::string operator()(const DatasetAlreadyExists& e) const {
    return "Dataset already exists: " + e.uri;
  }
  std::string operator()(const SchemaMismatch& e) const {
    return "Append with different schema: " + e.difference;
  }
  std::string operator()(const DatasetNotFound& e) const {
    return "Dataset at path " + e.path + " was not found: " + e.source.to_string();
  }
  std::string operator()(const CorruptFile& e) const {
    return "Encountered corrupt file " + e.path + ": " + e.source.to_string();
  }
  std::string operator()(const NotSupported& e) const {
    return "Not supported: " + e.source.to_string();
  }
  std::string operator()(const CommitConflict& e) const {
    return fmt::format("Commit conflict for version {}: {}", e.version, e.source.to_string());
  }
  std::string operator()(const Internal& e) const {
    return fmt::format("Encountered internal error. Please file a bug report at {}. {}",
                       kIssueTrackerUrl, e.message);
  }
  std::string operator()(const PrerequisiteFailed& e) const {
    return "A prerequisite task failed: " + e.message;
  }
  std::string operator()(const Arrow& e) const { return "VrellError(Arrow): " + e.message; }
  // `Schema` here is the error kind of this namespace, not the table schema.
  std::string operator()(const Schema& e) const { return "VrellError(Schema): " + e.message; }
  std::string operator()(const NotFound& e) const { return "Not found: " + e.uri; }
  std::string operator()(const IO& e) const { return "VrellError(IO): " + e.message; }
  std::string operator()(const Index& e) const { return "VrellError(Index): " + e.message; }
  std::string operator()(const IndexNotFound& e) const {
    return "Vrell index not found: " + e.identity;
  }
  std::string operator()(const InvalidTableLocation& e) const {
    return "Cannot infer storage location from: " + e.message;
  }
  std::string operator()(const Stop&) const { return "Stream early stop"; }
  std::string operator()(const Wrapped& e) const { return "Wrapped error: " + e.error.to_string(); }
  std::string operator()(const Cloned& e) const { return "Cloned error: " + e.message; }
};

// Line and column are leaves, so they appear as bare numbers, while the file goes in as a string
// node.
dt::Node loc_node(const Location& l) {
  return dt::record("Location", {{"file", dt::str(l.file)},
                                 {"line", dt::leaf(std::to_string(l.line))},
                                 {"column", dt::leaf(std::to_string(l.column))}});
}

// The box has already rendered its own debug text, so it goes in as a leaf; a string node would
// treat it as plain text to be quoted.
dt::Node boxed_node(const BoxedError& b) { return dt::leaf(b.debug()); }

struct DebugVisitor {
  dt::Node operator()(const InvalidInput& e) const {
    return dt::record("InvalidInput",
                      {{"source", boxed_node(e.source)}, {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const DatasetAlreadyExists& e) const {
    return dt::record("DatasetAlreadyExists",
                      {{"uri", dt::str(e.uri)}, {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const SchemaMismatch& e) const {
    return dt::record("SchemaMismatch",
                      {{"difference", dt::str(e.difference)}, {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const DatasetNotFound& e) const {
    return dt::record("DatasetNotFound", {{"path", dt::str(e.path)},
                                          {"source", boxed_node(e.source)},
                                          {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const CorruptFile& e) const {
    return dt::record("CorruptFile", {{"path", dt::str(e.path)},
                                      {"source", boxed_node(e.source)},
                                      {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const NotSupported& e) const {
    return dt::record("NotSupported",
                      {{"source", boxed_node(e.source)}, {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const CommitConflict& e) const {
    return dt::record("CommitConflict", {{"version", dt::leaf(std::to_string(e.version))},
                                         {"source", boxed_node(e.source)},
                                         {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const Internal& e) const { return message_kind("Internal", e); }
  dt::Node operator()(const PrerequisiteFailed& e) const {
    return message_kind("PrerequisiteFailed", e);
  }
  dt::Node operator()(const Arrow& e) const { return message_kind("Arrow", e); }
  dt::Node operator()(const Schema& e) const { return message_kind("Schema", e); }
  dt::Node operator()(const NotFound& e) const {
    return dt::record("NotFound", {{"uri", dt::str(e.uri)}, {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const IO& e) const { return message_kind("IO", e); }
  dt::Node operator()(const Index& e) const { return message_kind("Index", e); }
  dt::Node operator()(const IndexNotFound& e) const {
    return dt::record("IndexNotFound",
                      {{"identity", dt::str(e.identity)}, {"location", loc_node(e.location)}});
  }
  // This kind has no location member, so message_kind, which reads one, cannot be used for it.
  dt::Node operator()(const InvalidTableLocation& e) const {
    return dt::record("InvalidTableLocation", {{"message", dt::str(e.message)}});
  }
  dt::Node operator()(const Stop&) const { return dt::leaf("Stop"); }
  dt::Node operator()(const Wrapped& e) const {
    return dt::record("Wrapped",
                      {{"error", boxed_node(e.error)}, {"location", loc_node(e.location)}});
  }
  dt::Node operator()(const Cloned& e) const { return message_kind("Cloned", e); }

  // Serves the kinds whose members are exactly a message and a location; the caller supplies the
  // name because K's own name is not available as text.
  template <typename K>
  static dt::Node message_kind(const char* name, const K& e) {
    return dt::record(name, {{"message", dt::str(e.message)}, {"location", loc_node(e.location)}});
  }
};

}  // namespace

// The overloads that take a message box it and call the overload that takes a BoxedError. They
// hand `loc` on explicitly, so that the recorded place stays the one given by the original caller.
Error Error::invalid_input(std::string message, Here loc) {
  return invalid_input(BoxedError::message(std::move(message)), loc);
}
Error Error::invalid_input(BoxedError source, Here loc) {
  return InvalidInput{std::move(source), here(loc)};
}
Error Error::dataset_already_exists(std::string uri, Here loc) {
  return DatasetAlreadyExists{std::move(uri), here(loc)};
}
Error Error::schema_mismatch(std::string difference, Here loc) {
  return SchemaMismatch{std::move(difference), here(loc)};
}
Error Error::dataset_not_found(std::string path, BoxedError source, Here loc) {
  return DatasetNotFound{std::move(path), std::move(source), here(loc)};
}
Error Error::corrupt_file(std::string path, std::string message, Here loc) {
  return corrupt_file(std::move(path), BoxedError::message(std::move(message)), loc);
}
Error Error::corrupt_file(std::string path, BoxedError source, Here loc) {
  return CorruptFile{std::move(path), std::move(source), here(loc)};
}
Error Error::not_supported(std::string message, Here loc) {
  return not_supported(BoxedError::message(std::move(message)), loc);
}
Error Error::not_supported(BoxedError source, Here loc) {
  return NotSupported{std::move(source), here(loc)};
}
Error Error::commit_conflict(std::uint64_t version, std::string message, Here loc) {
  return commit_conflict(version, BoxedError::message(std::move(message)), loc);
}
Error Error::commit_conflict(std::uint64_t version, BoxedError source, Here loc) {
  return CommitConflict{version, std::move(source), here(loc)};
}
Error Error::internal(std::string message, Here loc) {
  return Internal{std::move(message), here(loc)};
}
Error Error::prerequisite_failed(std::string message, Here loc) {
  return PrerequisiteFailed{std::move(message), here(loc)};
}
Error Error::arrow(std::string message, Here loc) { return Arrow{std::move(message), here(loc)}; }
Error Error::schema(std::string message, Here loc) { return Schema{std::move(message), here(loc)}; }
Error Error::not_found(std::string uri, Here loc) { return NotFound{std::move(uri), here(loc)}; }
Error Error::io(std::string message, Here loc) { return IO{std::move(message), here(loc)}; }
Error Error::index(std::string message, Here loc) { return Index{std::move(message), here(loc)}; }
Error Error::index_not_found(std::string identity, Here loc) {
  return IndexNotFound{std::move(identity), here(loc)};
}
// Takes no location, so location() returns null for this kind and its text ends after the message.
// The same holds for stop().
Error Error::invalid_table_location(std::string message) {
  return InvalidTableLocation{std::move(message)};
}
Error Error::stop() { return Stop{}; }
Error Error::wrapped(BoxedError error, Here loc) { return Wrapped{std::move(error), here(loc)}; }
Error Error::cloned(std::string message, Here loc) { return Cloned{std::move(message), here(loc)}; }

// Appends the location, if the kind has one, to the visitor's text. A Schema error "x" raised at
// a.cpp:3:7 reads "VrellError(Schema): x, a.cpp:3:7"; a SchemaMismatch puts ", location: " before
// the place instead of ", ".
std::string Error::to_string() const {
  std::string text = std::visit(TextVisitor{}, value_);
  if (const Location* loc = location()) {
    text += kind() == ErrorKind::SchemaMismatch ? ", location: " : ", ";
    text += loc->to_string();
  }
  return text;
}

// Names only the kind, for example "Error :: Schema", without message or location.
std::string Error::description() const { return "Error :: " + std::string(kind_name(kind())); }

std::string Error::debug() const { return dt::render(std::visit(DebugVisitor{}, value_), false); }

// The pointer leads into this error's own value_, so it must not outlive the error or be kept
// across an assignment to it.
const BoxedError* Error::source() const {
  return std::visit(
      [](const auto& e) -> const BoxedError* {
        using K = std::decay_t<decltype(e)>;
        // The kinds are listed by type. Wrapped is not among them: it keeps its box in `error` and
        // reports no source here, though message() still returns that box's text.
        if constexpr (std::is_same_v<K, InvalidInput> || std::is_same_v<K, DatasetNotFound> ||
                      std::is_same_v<K, CorruptFile> || std::is_same_v<K, NotSupported> ||
                      std::is_same_v<K, CommitConflict>) {
          return &e.source;
        } else {
          return nullptr;
        }
      },
      value_);
}

const Location* Error::location() const {
  return std::visit(
      [](const auto& e) -> const Location* {
        // Tests for the member rather than the type, so a new kind with a `location` is covered
        // without a change here. The pointer has the same lifetime limits as the one from
        // source().
        if constexpr (requires { e.location; }) {
          return &e.location;
        } else {
          return nullptr;
        }
      },
      value_);
}

// Returns the kind's main text without prefix or location, taking the first of these members that
// exists. DatasetNotFound and CorruptFile therefore give their source's text and leave out the
// path, CommitConflict leaves out the version, and Stop gives an empty string.
std::string Error::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (requires { e.message; }) {
          return e.message;
        } else if constexpr (requires { e.uri; }) {
          return e.uri;
        } else if constexpr (requires { e.difference; }) {
          return e.difference;
        } else if constexpr (requires { e.identity; }) {
          return e.identity;
        } else if constexpr (requires { e.source; }) {
          return e.source.to_string();
        } else if constexpr (requires { e.error; }) {
          return e.error.to_string();
        } else {
          return {};
        }
      },
      value_);
}

// Expects an errno value and keeps its number in the text, as in "No such file or directory (os
// error 2)" for ENOENT on Linux.
Error Error::from_os_error(int errnum, Here loc) {
  Error error =
      io(fmt::format("{} (os error {})", std::generic_category().message(errnum), errnum), loc);
  // The kind stays IO; only this mark tells a missing file from other IO failures.
  if (errnum == ENOENT) error.condition_ = Condition::kMissingFile;
  return error;
}

// A mark set on the error wins. Without one, the two not-found kinds count as missing files, since
// their factories set no mark. The sources of other kinds are not searched, so a CorruptFile error
// with a missing-file cause gives kNone.
Condition Error::condition() const {
  if (condition_ != Condition::kNone) return condition_;
  if (kind() == ErrorKind::NotFound || kind() == ErrorKind::DatasetNotFound) {
    return Condition::kMissingFile;
  }
  return Condition::kNone;
}

Error Error::from_error_code(std::error_code code, Here loc) {
  // Only codes of these two categories are passed on as errno values. In another category the same
  // number can mean something else, so just the message is kept: the text has no "os error" part
  // and no missing-file mark is set.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_os_error(code.value(), loc);
  }
  return io(code.message(), loc);
}

// Decoding failures are reported as kind IO, so callers can tell them from other IO errors only by
// the text.
Error Error::from_protobuf_decode(std::string_view detail, Here loc) {
  return io(fmt::format("failed to decode Protobuf message: {}", detail), loc);
}

}  // namespace vrell_core::error
