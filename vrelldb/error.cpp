/*
 * Builds the interface's error value, a variant with one alternative per kind, and renders it as
 * text. The factories wrap a foreign error (engine, Arrow, boxed) in its alternative; the text
 * functions look at the alternative held and give the message, the field dump or the cause. Engine
 * errors sit behind shared pointers to const, so copies of an Error share them. A new kind needs a
 * name in kNames and a lambda in both visits.
 */
#include "vrelldb/error.hpp"

#include <array>

#include "vrell/dataset/removed_version.hpp"
#include "vrell_core/utils/debug_text.hpp"

namespace vrelldb::error {

namespace dt = vrell_core::utils::debug_text;

namespace {

// Indexed by the numeric value of ErrorKind, so the order has to match the enumerators: value 8
// gives "Vrell". Swapping two entries still compiles and mislabels both kinds.
constexpr std::array<std::string_view, 13> kNames = {"InvalidTableName",
                                                     "InvalidInput",
                                                     "TableNotFound",
                                                     "TableAlreadyExists",
                                                     "CreateDir",
                                                     "Schema",
                                                     "Runtime",
                                                     "ObjectStore",
                                                     "Vrell",
                                                     "Http",
                                                     "Arrow",
                                                     "NotSupported",
                                                     "Other"};

std::string io_debug(const std::error_code& code) {
  return dt::render(dt::record("Os", {{"code", dt::leaf(std::to_string(code.value()))},
                                      {"message", dt::str(code.message())}}),
                    false);
}

// Merges the lambdas into one callable whose overloads std::visit picks by alternative. An
// alternative that no lambda accepts does not compile, so a kind cannot be forgotten.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
std::string_view kind_name(ErrorKind kind) { return kNames.at(static_cast<std::size_t>(kind)); }

Error::Error(vrell_core::error::Error engine)
    : value_(kind::Vrell{std::make_shared<const vrell_core::error::Error>(std::move(engine))}) {}

Error Error::from_arrow(arrow::Status status) { return Error(kind::Arrow{std::move(status)}); }

// Takes the same source type as the constructor above; the chosen alternative alone tells the two
// apart.
Error Error::object_store(vrell_core::error::Error source) {
  return Error(
      kind::ObjectStore{std::make_shared<const vrell_core::error::Error>(std::move(source))});
}

Error Error::other(std::string message, std::optional<BoxedError> source) {
  // Stays null without a cause; debug() and source_text() test for that.
  std::shared_ptr<const BoxedError> boxed;
  if (source) boxed = std::make_shared<const BoxedError>(std::move(*source));
  return Error(kind::Other{std::move(message), std::move(boxed)});
}

// Answers for both kinds that hold an engine error. The pointer is borrowed: it is valid only
// while this Error, or a copy sharing the source, keeps it alive.
const vrell_core::error::Error* Error::engine() const {
  if (const auto* v = get<kind::Vrell>()) return v->source.get();
  if (const auto* o = get<kind::ObjectStore>()) return o->source.get();
  return nullptr;
}

// The `Vrell` and `ObjectStore` sources are dereferenced without a test; the constructor and
// object_store() above fill them on creation.
std::string Error::to_string() const {
  return std::visit(
      Overload{
          [](const kind::InvalidTableName& k) {
            return "Invalid table name (\"" + k.name + "\"): " + k.reason;
          },
          [](const kind::InvalidInput& k) { return "Invalid input, " + k.message; },
          [](const kind::TableNotFound& k) { return "Table '" + k.name + "' was not found"; },
          [](const kind::TableAlreadyExists& k) { return "Table '" + k.name + "' already exists"; },
          [](const kind::CreateDir& k) {
            return "Unable to created vrell dataset at " + k.path + ": " + k.source.message();
          },
          [](const kind::Schema& k) { return "Schema Error: " + k.message; },
          [](const kind::Runtime& k) { return "Runtime error: " + k.message; },
          [](const kind::ObjectStore& k) { return "object_store error: " + k.source->to_string(); },
          [](const kind::Vrell& k) { return "vrell error: " + k.source->to_string(); },
          [](const kind::Http& k) { return "Http error: " + k.message; },
          [](const kind::Arrow& k) { return "Arrow error: " + k.source.ToString(); },
          [](const kind::NotSupported& k) { return "VrellDBError: not supported: " + k.message; },
          [](const kind::Other& k) { return k.message; },
      },
      value_);
}

std::string Error::debug() const {
  using Fields = std::vector<std::pair<std::string, dt::Node>>;
  // dt::str takes plain text, dt::leaf takes text that is already rendered, such as a nested
  // debug().
  Fields f = std::visit(
      Overload{
          [](const kind::InvalidTableName& k) {
            return Fields{{"name", dt::str(k.name)}, {"reason", dt::str(k.reason)}};
          },
          [](const kind::InvalidInput& k) {
            return Fields{{"message", dt::str(k.message)}};
          },
          [](const kind::TableNotFound& k) {
            return Fields{{"name", dt::str(k.name)}};
          },
          [](const kind::TableAlreadyExists& k) {
            return Fields{{"name", dt::str(k.name)}};
          },
          [](const kind::CreateDir& k) {
            return Fields{{"path", dt::str(k.path)}, {"source", dt::leaf(io_debug(k.source))}};
          },
          [](const kind::Schema& k) {
            return Fields{{"message", dt::str(k.message)}};
          },
          [](const kind::Runtime& k) {
            return Fields{{"message", dt::str(k.message)}};
          },
          [](const kind::ObjectStore& k) {
            return Fields{{"source", dt::leaf(k.source->debug())}};
          },
          [](const kind::Vrell& k) {
            return Fields{{"source", dt::leaf(k.source->debug())}};
          },
          [](const kind::Http& k) {
            return Fields{{"message", dt::str(k.message)}};
          },
          [](const kind::Arrow& k) {
            return Fields{{"source", dt::str(k.source.ToString())}};
          },
          [](const kind::NotSupported& k) {
            return Fields{{"message", dt::str(k.message)}};
          },
          [](const kind::Other& k) {
            // The source field is present either way, as some or none.
            return Fields{
                {"message", dt::str(k.message)},
                {"source", k.source ? dt::some(dt::leaf(k.source->debug())) : dt::none()}};
          },
      },
      value_);
  return dt::render(dt::record(std::string(kind_name(kind())), std::move(f)), false);
}

std::string Error::description() const { return "Error :: " + std::string(kind_name(kind())); }

// The text of the underlying cause alone, without this error's prefix; a TableNotFound has no
// cause and gives nullopt. engine() covers two kinds at once, so they need no branch of their own.
std::optional<std::string> Error::source_text() const {
  if (const auto* c = get<kind::CreateDir>()) return c->source.message();
  if (const auto* e = engine()) return e->to_string();
  if (const auto* a = get<kind::Arrow>()) return a->source.ToString();
  if (const auto* o = get<kind::Other>(); o && o->source) return o->source->to_string();
  return std::nullopt;
}

bool version_removed_while_read(const Error& error) {
  const auto* engine = error.engine();
  // The null test comes first: an Arrow error, for instance, holds no engine error and answers
  // false.
  return engine != nullptr && vrell::dataset::is_removed_version(*engine);
}

}  // namespace vrelldb::error
