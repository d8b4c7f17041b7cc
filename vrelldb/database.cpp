/*
 * Opens a folder or URL as a table database and maps each table operation to a dataset location or
 * a storage path. Opening splits the location into an object store with its base path, used to
 * list and drop, and a location text with an optional query, from which table_uri builds the
 * addresses that create and open hand to the engine. The fields are filled in while opening; the
 * operations are const and only read them. Creating falls back to opening when the table exists
 * and the mode allows it.
 */
#include "vrelldb/database.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/log/log.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_io/client/prefix.hpp"
#include "vrell_io/url.hpp"
#include "vrell_io/url_encode.hpp"
#include "vrelldb/io/object_store.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::connection {

namespace {

using vrell_core::error::ErrorKind;
namespace dt = vrell_core::utils::debug_text;

/// A name as exactly one storage path segment: everything outside the table-name characters
/// percent-encoded, so "/" and "." segments cannot arise ("." alone ends in ".vrell").
std::string escape_segment(std::string_view name) {
  // For example "a/b" becomes "a%2Fb", a single segment, while "-", "." and "_" stay as they are.
  return vrell_io::url::percent_encode_except(name, "-._");
}

/// Creates a local folder with its parents when missing.
Result<void> try_create_dir(const std::string& path, const std::string& shown) {
  std::error_code ec;
  // A missing path leaves `ec` clear; it is set only when the check itself fails, for instance on
  // a parent folder that may not be searched.
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return std::unexpected(Error::create_dir(shown, ec));
  if (exists) return {};
  // The returned bool is not needed: false without an error means the folder was made in the
  // meantime.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(Error::create_dir(shown, ec));
  return {};
}

void warn_engine_once() {
  // One flag for the whole process, so later connections that name an engine stay silent, on other
  // threads too.
  static std::once_flag once;
  std::call_once(once, [] {
    ZORV_WARN("vrelldb::connection",
              "Specifing engine is not a publicly supported feature in vrelldb yet. THE API WILL "
              "CHANGE");
  });
}

/// The mirroring wrapper over a local store rooted at `folder`, which must exist.
Result<utils::WrapperPtr> mirror_wrapper(const std::string& folder) {
  auto secondary = vrell_io::client::PrefixStore::local_folder(folder);
  if (!secondary) {
    // Reported as ObjectStore, while a failure to open the main store becomes `Vrell`; the kind
    // tells the two apart.
    return std::unexpected(
        Error::object_store(vrell_core::error::Error::io_from(secondary.error())));
  }
  return std::make_shared<io::object_store::MirroringObjectStoreWrapper>(std::move(*secondary));
}

/// The local folder of a new table, made when missing: the engine opens a "file" URL only when
/// its folder exists. Answers the folder when this call made it.
Result<std::optional<std::filesystem::path>> make_table_dir(const vrell_io::client::Path& dir) {
  const auto folder = vrell_io::client::LocalFileSystem::file_path(dir);
  std::error_code ec;
  // An error of this check is not reported: the folder then counts as missing, and
  // create_directories sets `ec` anew.
  if (std::filesystem::exists(folder, ec)) return std::nullopt;
  if (!std::filesystem::create_directories(folder, ec) || ec) {
    if (ec) return std::unexpected(Error::create_dir(folder.string(), ec));
    return std::nullopt;  // made meanwhile by another create
  }
  return folder;
}

// Avoids a doubled slash: "/data/" and "/data" both give "/data/t.vrell". The empty check comes
// first because back() on an empty string is undefined.
std::string join_location(const std::string& base, std::string_view leaf) {
  if (!base.empty() && base.back() == '/') return base + std::string(leaf);
  return base + "/" + std::string(leaf);
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open_path(
    std::string path, std::optional<std::chrono::nanoseconds> interval) {
  ZORV_TRY(try_create_dir(path, path));
  auto opened = vrell_io::object_store::ObjectStore::from_uri(path);
  if (!opened) return std::unexpected(Error(std::move(opened).error()));
  // query_string and store_wrapper stay unset on this route, so table locations carry no query and
  // no mirror is attached.
  auto db = std::make_shared<Database>();
  db->object_store = std::move(opened->first);
  db->base_path = std::move(opened->second);
  db->uri = std::move(path);
  db->read_consistency_interval = interval;
  return db;
}

Result<std::shared_ptr<Database>> Database::open_url(const ConnectBuilder& request) {
  auto url = *vrell_io::url::parse(request.uri);
  std::optional<std::string> engine;
  std::optional<std::string> mirrored;
  std::string query;
  for (auto& [key, value] : url.query_pairs()) {
    if (key == "engine") {
      engine = value;
    } else if (key == "mirroredStore") {
      mirrored = value;
    } else {
      if (!query.empty()) query += '&';
      // Encoded again so that a "&" or "=" within a key or value cannot act as a separator.
      query += vrell_io::url::form_encode(key) + "=" + vrell_io::url::form_encode(value);
    }
  }
  url.query.reset();
  const std::string plain = url.to_string();
  // Two texts from here on: `plain` opens the object store, `base` becomes the prefix of the table
  // locations and may name the engine.
  std::string base = plain;
  if (engine) {
    warn_engine_once();
    if (const auto at = base.find(url.scheme); at != std::string::npos) {
      base.replace(at, url.scheme.size(), url.scheme + "+" + *engine);
    }
  }
  vrell_io::object_store::ObjectStoreParams params;
  if (request.aws_creds) {
    params = vrell_io::object_store::ObjectStoreParams::with_aws_credentials(
        std::make_shared<vrell_io::client::StaticAwsCredentialProvider>(
            vrell_io::client::AwsCredential{request.aws_creds->key_id,
                                            request.aws_creds->secret_key,
                                            request.aws_creds->token}),
        request.region);
  }
  if (url.scheme == "file") {
    if (auto local = url.to_file_path()) {
      ZORV_TRY(try_create_dir(*local, plain));
    }
  }
  auto opened = vrell_io::object_store::ObjectStore::from_uri_and_params(plain, params);
  if (!opened) return std::unexpected(Error(std::move(opened).error()));
  auto db = std::make_shared<Database>();
  if (mirrored) {
    ZORV_ASSIGN_OR_RETURN(db->store_wrapper, mirror_wrapper(*mirrored));
  }
  db->object_store = std::move(opened->first);
  db->base_path = std::move(opened->second);
  // Set for every URL, even to an empty text, so it has a value exactly when the database was
  // opened by URL. do_create_table relies on that.
  db->query_string = std::move(query);
  db->uri = std::move(base);
  db->read_consistency_interval = request.read_consistency_interval;
  return db;
}

Result<std::string> Database::table_uri(std::string_view name) const {
  ZORV_TRY(utils::validate_table_name(name));
  std::string out = join_location(uri, std::string(name) + ".vrell");
  if (query_string) out += "?" + *query_string;
  return out;
}

std::string Database::display() const {
  return "NativeDatabase(uri=" + uri +
         ", read_consistency_interval=" + utils::interval_text(read_consistency_interval) + ")";
}

std::string Database::debug() const {
  return dt::render(
      dt::record("Database",
                 {{"object_store", dt::leaf(object_store.debug())},
                  {"query_string", query_string ? dt::some(dt::str(*query_string)) : dt::none()},
                  {"uri", dt::str(uri)},
                  {"base_path", dt::leaf(base_path.debug())},
                  {"store_wrapper",
                   store_wrapper ? dt::some(dt::leaf(store_wrapper->debug())) : dt::none()},
                  {"read_consistency_interval",
                   dt::leaf(utils::interval_text(read_consistency_interval))}}),
      false);
}

Result<std::vector<std::string>> Database::table_names(const TableNamesBuilder& request) const {
  auto entries = object_store.read_dir(base_path);
  if (!entries) return std::unexpected(Error(std::move(entries).error()));
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    // The last dot decides: "a.b.vrell" is listed as "a.b", while "notes.txt" and entries without
    // a dot are skipped.
    const auto dot = entry.rfind('.');
    if (dot == std::string::npos || entry.substr(dot + 1) != "vrell") continue;
    names.push_back(entry.substr(0, dot));
  }
  // Sorting must precede the two steps below, which page by name: with a, b, c, start_after "a"
  // and limit 1 the answer is b, and start_after "b" then gives c.
  std::stable_sort(names.begin(), names.end());
  if (request.start_after) {
    std::erase_if(names, [&](const std::string& n) { return n <= *request.start_after; });
  }
  if (request.limit && names.size() > *request.limit) names.resize(*request.limit);
  return names;
}

Result<table::Table> Database::do_create_table(const CreateTableBuilder& request,
                                               arrow::RecordBatchReader data) const {
  ZORV_ASSIGN_OR_RETURN(std::string location, table_uri(request.name));
  vrell::dataset::write::WriteParams params =
      request.write_options.write_params.value_or(vrell::dataset::write::WriteParams{});
  // The other two modes leave the mode in the caller's write parameters as it is.
  if (request.mode.kind == CreateTableMode::Kind::Overwrite) {
    params.mode = vrell::dataset::write::WriteMode::Overwrite;
  }
  std::optional<std::filesystem::path> made;
  // Holds for local databases opened by URL; a plain path has no query_string and skips this.
  if (query_string && object_store.is_local()) {
    ZORV_ASSIGN_OR_RETURN(made, make_table_dir(base_path.known_child(request.name + ".vrell")));
  }
  auto created =
      table::NativeTable::create(request.name, std::move(location), std::move(data),
                                 std::move(params), store_wrapper, read_consistency_interval);
  if (created) return table::Table(std::move(*created));
  if (made) {
    std::error_code ignored;  // only an empty folder goes: a failed write's files stay
    std::filesystem::remove(*made, ignored);
  }
  // Only the engine's "already exists" is handled below; other errors go back unchanged.
  const auto* engine = created.error().engine();
  if (engine == nullptr || engine->kind() != ErrorKind::DatasetAlreadyExists) {
    return std::unexpected(std::move(created).error());
  }
  if (request.mode.kind == CreateTableMode::Kind::ExistOk) {
    // The existing table is opened as it is, and the new data is not added to it. The callback may
    // change the name or read parameters, but the open stays on this database.
    OpenTableBuilder open{request.parent, request.name};
    if (request.mode.exist_ok) open = request.mode.exist_ok(std::move(open));
    return do_open_table(open);
  }
  return std::unexpected(Error::table_already_exists(request.name));
}

Result<table::Table> Database::do_open_table(const OpenTableBuilder& request) const {
  ZORV_ASSIGN_OR_RETURN(std::string location, table_uri(request.name));
  // Opening a local location creates its folder; a missing table must not leave one behind.
  if (object_store.is_local()) {
    auto entries = object_store.read_dir(base_path);
    if (!entries) return std::unexpected(Error(std::move(entries).error()));
    if (std::ranges::find(*entries, request.name + ".vrell") == entries->end()) {
      return std::unexpected(Error::table_not_found(request.name));
    }
  }
  ZORV_ASSIGN_OR_RETURN(auto opened, table::NativeTable::open_with_params(
                                         request.name, std::move(location), request.read_params,
                                         store_wrapper, read_consistency_interval));
  return table::Table(std::move(opened));
}

Result<void> Database::drop_table(const std::string& name) const {
  ZORV_TRY(utils::validate_table_name(name));
  // Built from base_path, not table_uri, since the removal goes to the object store rather than
  // through the engine.
  const auto dir = base_path.known_child(escape_segment(name) + ".vrell");
  auto removed = object_store.remove_dir_all(dir);
  if (removed) return {};
  if (removed.error().kind() == ErrorKind::NotFound) {
    return std::unexpected(Error::table_not_found(name));
  }
  return std::unexpected(Error(std::move(removed).error()));
}

Result<void> Database::drop_db() const {
  return std::unexpected(Error::not_supported("not yet implemented"));
}

}  // namespace vrelldb::connection
