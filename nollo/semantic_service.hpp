#pragma once
// The process's semantic service, built on first use by whichever comes first, the answering
// commands or the embed action.
//
// Thread-safety: get_semantic may be called from any thread; one caller builds the service
// while the others wait for its outcome.

#include <filesystem>
#include <memory>
#include <optional>

#include "nollo/error.hpp"
#include "nollo/once_cell.hpp"
#include "nollo/semantic/semantic.hpp"

namespace nollo {

/// Empty until the first successful get_semantic, then never changed.
extern OnceCell<semantic::semantic::Semantic> SEMANTIC;
/// The vector table the service uses, opened on its own first when the folder walk needs it
/// (removing vectors needs no model); empty until the first successful get_vector_table.
extern OnceCell<std::shared_ptr<vrelldb::table::Table>> VECTOR_TABLE;

/// The shared vector table "vectordb" in the folder "zorv" of the application-data directory
/// (created when missing), opened once; the semantic service holds the same table, so a change
/// made through either is seen by both. Errors: no application-data directory, the folder, the
/// table's; the cell stays empty and the next call tries again.
[[nodiscard]] Result<std::shared_ptr<vrelldb::table::Table>> get_vector_table();

/// The shared service, initialising it when the cell is empty: the vector table of
/// get_vector_table and the model of the resource directory (Semantic::with_table), inside the
/// span "initialize". Errors: no resource directory, the table's, the model's; the cell stays
/// empty and the next call tries again.
[[nodiscard]] Result<const semantic::semantic::Semantic*> get_semantic();

/// The database location under `base_dir` (the folder holding "zorv"), creating it.
/// Errors: no base directory (rather than a folder at the file-system root), or the folder
/// cannot be created.
[[nodiscard]] Result<std::string> vector_database_location(
    const std::optional<std::filesystem::path>& base_dir);

}  // namespace nollo
