// The dataset handle: versions, fragments and its diagnostic form.

#include "vrell/dataset.hpp"

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_core/utils/debug_text.hpp"

namespace vrell::dataset {

using vrell_core::Error;

// The commit handler first turns the number into a manifest path, then that manifest is opened
// with this handle's store, session and commit handler. This handle stays on its own version.
Result<Dataset> Dataset::checkout_version(std::uint64_t version) const {
  VRELL_ASSIGN_OR_RETURN(Path path,
                         commit_handler->resolve_version(base, version, object_store->inner));
  return checkout_manifest(object_store, base, path, session, commit_handler);
}

// Asks the commit handler instead of the loaded manifest, so the result can be newer than
// version() when others have committed since.
Result<std::uint64_t> Dataset::latest_version_id() const {
  return commit_handler->resolve_latest_version_id(base, object_store->inner);
}

Path Dataset::data_dir() const { return base.known_child("data"); }

Version Dataset::version() const { return Version{manifest->version, manifest->timestamp(), {}}; }

std::vector<fragment::FileFragment> Dataset::get_fragments() const {
  // The handle is copied once and the pointer shared by all fragments, rather than copied per
  // fragment.
  auto shared = std::make_shared<const Dataset>(*this);
  std::vector<fragment::FileFragment> out;
  out.reserve(manifest->fragments->size());
  for (const Fragment& f : *manifest->fragments) out.emplace_back(shared, f);
  return out;
}

std::optional<fragment::FileFragment> Dataset::get_fragment(std::uint64_t id) const {
  // A linear search; the handle is copied only on a match, and an unknown id gives nullopt.
  for (const Fragment& f : *manifest->fragments) {
    if (f.id == id) return fragment::FileFragment(std::make_shared<const Dataset>(*this), f);
  }
  return std::nullopt;
}

scanner::Scanner Dataset::scan() const {
  return scanner::Scanner(std::make_shared<const Dataset>(*this));
}

// Absent members print as "None", so this also works on a partly filled handle, unlike the methods
// above that dereference manifest.
std::string Dataset::debug() const {
  namespace dt = vrell_core::utils::debug_text;
  return dt::render(
      dt::record("Dataset",
                 {{"object_store", dt::leaf(object_store ? object_store->debug() : "None")},
                  {"commit_handler", dt::leaf(commit_handler ? commit_handler->debug() : "None")},
                  {"base", dt::leaf(base.debug())},
                  {"manifest", dt::leaf(manifest ? manifest->debug() : "None")},
                  {"session", dt::leaf(session ? session->debug() : "None")}}),
      /*pretty=*/false);
}

}  // namespace vrell::dataset
