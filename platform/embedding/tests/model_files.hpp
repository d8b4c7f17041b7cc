/*
 * A failed write comes back as an I/O error before the loader runs; otherwise the caller gets the
 * result of Model::load unchanged. Calls that share a folder need distinct names, as the default
 * would overwrite the earlier file.
 */
#pragma once
// Writes generated models into a temporary folder and loads them.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/embedding/model.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tools/gguf_model/bert_model.hpp"

namespace platform::embedding::testing_support {

inline Result<std::shared_ptr<const Model>> load_generated(const gguf_model::GeneratedBert& model,
                                                           const platform::testing::TempDir& dir,
                                                           const std::string& name = "model.gguf") {
  auto written = model.write(dir / name);
  if (!written) return std::unexpected(Error::io(written.error()));
  return Model::load(dir / name);
}

}  // namespace platform::embedding::testing_support
