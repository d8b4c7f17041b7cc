#pragma once
// The process's semantic service, built on first use by whichever comes first, the answering
// commands or the embed action.
//
// Thread-safety: get_semantic may be called from any thread; one caller builds the service
// while the others wait for its outcome.

#include <filesystem>
#include <optional>

#include "nollo/error.hpp"
#include "nollo/once_cell.hpp"
#include "nollo/semantic/semantic.hpp"

namespace nollo {

/// Empty until the first successful get_semantic, then never changed.
extern OnceCell<semantic::semantic::Semantic> SEMANTIC;

/// The shared service, initialising it when the cell is empty: creates the folder "zorv" of the
/// application-data directory (logging "vrell path: {location}") and runs
/// Semantic::initialize there with "vectordb" and the resource directory, inside the span
/// "initialize". Errors: no application-data directory, no resource directory, the folder, the
/// initialisation's; the cell stays empty and the next call tries again.
[[nodiscard]] Result<const semantic::semantic::Semantic*> get_semantic();

/// The database location under `base_dir` (the folder holding "zorv"), creating it.
/// Errors: no base directory (rather than a folder at the file-system root), or the folder
/// cannot be created.
[[nodiscard]] Result<std::string> vector_database_location(
    const std::optional<std::filesystem::path>& base_dir);

}  // namespace nollo
