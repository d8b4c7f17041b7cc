#pragma once
// A resource folder holding a generated sentence-embedding model of the application's width
// (384) at the path the application loads it from. One layer keeps the tests quick; the width,
// the f16 storage and the classifier pooling are those of the real model.

#include <filesystem>
#include <string>

#include "nollo/semantic/llamacpp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tools/gguf_model/bert_model.hpp"

namespace nollo::testing {

inline gguf_model::BertConfig application_model_config() {
  gguf_model::BertConfig config;
  config.width = 384;
  config.heads = 12;
  config.layers = 1;
  config.feed_forward = 128;
  config.f16 = true;
  config.seed = 29;
  return config;
}

/// Writes the model under `resource_dir`; empty on success, else the writer's message.
inline std::string write_application_model(
    const std::filesystem::path& resource_dir,
    const gguf_model::BertConfig& config = application_model_config()) {
  const auto folder = resource_dir / semantic::llamacpp::kModelFolder;
  std::filesystem::create_directories(folder);
  auto written = gguf_model::generate_bert(config).write(folder / semantic::llamacpp::kModelFile);
  return written ? std::string() : written.error();
}

/// A temporary resource folder with the model in it.
class ModelResources {
 public:
  ModelResources() : error_(write_application_model(dir_.path())) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  /// Empty when the model was written.
  const std::string& error() const { return error_; }

 private:
  platform::testing::TempDir dir_;
  std::string error_;
};

}  // namespace nollo::testing
