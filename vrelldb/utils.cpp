/*
 * Holds the rules behind table names, the default vector column, store wrapper patching and
 * interval texts. Failures come back as error values carrying the text a user sees. The write and
 * read patchers both go through patch_store_params, so the rule that a wrapper is set only once
 * lives in one place.
 */
#include "vrelldb/utils.hpp"

#include <charconv>
#include <vector>

namespace vrelldb::utils {

Result<void> validate_table_name(std::string_view name) {
  if (name.empty()) {
    return std::unexpected(
        Error::invalid_table_name(std::string(name), "Table names cannot be empty strings"));
  }
  for (const char c : name) {
    // Spelled out as ASCII ranges, so the answer does not depend on the locale, and bytes of
    // multi-byte characters fail whether char is signed or not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) {
      return std::unexpected(Error::invalid_table_name(
          std::string(name),
          "Table names can only contain alphanumeric characters, underscores, hyphens, and "
          "periods"));
    }
  }
  return {};
}

bool is_vector_type(const ::arrow::DataType& type) {
  if (type.id() != ::arrow::Type::FIXED_SIZE_LIST) return false;
  // The cast is valid only because the type id was checked on the line above.
  const auto item = static_cast<const ::arrow::FixedSizeListType&>(type).value_type()->id();
  return item == ::arrow::Type::HALF_FLOAT || item == ::arrow::Type::FLOAT ||
         item == ::arrow::Type::DOUBLE;
}

Result<std::string> default_vector_column(const ::arrow::Schema& schema,
                                          std::optional<std::int32_t> dim) {
  std::vector<std::string> names;
  for (const auto& field : schema.fields()) {
    if (!is_vector_type(*field->type())) continue;
    const auto size = static_cast<const ::arrow::FixedSizeListType&>(*field->type()).list_size();
    // Columns of another size are dropped before counting, so two vector columns of sizes 384 and
    // 768 with dim 768 leave one name and no ambiguity error.
    if (dim && size != *dim) continue;
    names.push_back(field->name());
  }
  if (names.size() == 1) return names.front();
  if (names.empty())
    return std::unexpected(Error::schema("No vector column found to create index"));
  std::string list = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + names[i] + "\"";
  }
  return std::unexpected(Error::schema(
      "More than one vector columns found, please specify which column to create index: " + list +
      "]"));
}

Result<vrell_io::object_store::ObjectStoreParams> patch_store_params(
    std::optional<vrell_io::object_store::ObjectStoreParams> params, WrapperPtr wrapper) {
  auto out = params ? std::move(*params) : vrell_io::object_store::ObjectStoreParams{};
  // Only an existing wrapper blocks the patch; other store options the caller set are kept as they
  // are.
  if (out.store_wrapper) {
    return std::unexpected(Error::other("can not patch param because object store is already set"));
  }
  out.store_wrapper = std::move(wrapper);
  return out;
}

Result<vrell::dataset::write::WriteParams> patch_write_params(
    vrell::dataset::write::WriteParams params, WrapperPtr wrapper) {
  // The store options are moved out, patched and put back below; a refusal returns at this line,
  // and the by-value params are dropped with it.
  ZORV_ASSIGN_OR_RETURN(auto store, patch_store_params(std::move(params.store_params), wrapper));
  params.store_params = std::move(store);
  return params;
}

Result<vrell::dataset::ReadParams> patch_read_params(vrell::dataset::ReadParams params,
                                                     WrapperPtr wrapper) {
  ZORV_ASSIGN_OR_RETURN(auto store, patch_store_params(std::move(params.store_options), wrapper));
  params.store_options = std::move(store);
  return params;
}

std::string interval_text(std::optional<std::chrono::nanoseconds> interval) {
  if (!interval) return "None";
  const double seconds = std::chrono::duration<double>(*interval).count();
  char buf[64];
  // Without a format argument to_chars writes the shortest text that reads back as the same
  // double, so 250 ms gives 0.25. That form always fits in 64 bytes. No terminating zero is
  // written, hence the string is built from the range up to end.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
  return std::string(buf, end) + "s";
}

}  // namespace vrelldb::utils
