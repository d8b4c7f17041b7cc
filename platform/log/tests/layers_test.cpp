/*
 * Runs a LayeredSubscriber with a file layer and a console layer, and checks that an event reaches
 * just the layers whose filters take it. A temporary stream stands in for the console so that its
 * output can be read back. Four events go through enabled and event as a caller would send them,
 * then both outputs are searched for their messages.
 */
#include "platform/log/layers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using platform::log::Event;
using platform::log::Filter;
using platform::log::Level;

// Gives an empty string when the file cannot be opened, so the searches below for expected text
// then fail.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LayeredSubscriber, EachLayerKeepsItsOwnFilter) {
  platform::testing::TempDir dir;
  // The same instant stamps the events and later picks the file to read.
  const auto now = std::chrono::system_clock::now();
  ASSERT_OK_AND_ASSIGN(auto writer, platform::log::DailyFileWriter::open(dir.path(), "app.log"));

  // An unnamed file open for writing and reading, which the system removes when it is closed.
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  std::vector<std::unique_ptr<platform::log::Layer>> layers;
  // "nodrin" matches neither target of this filter, so the file layer takes nothing from it, not
  // even errors.
  layers.push_back(std::make_unique<platform::log::FileLayer>(
      Filter({{"nollo", Level::kTrace}, {"sqlite", Level::kInfo}}), writer));
  layers.push_back(std::make_unique<platform::log::ConsoleLayer>(Filter::at_least(Level::kError),
                                                                 console, /*color=*/false));
  platform::log::LayeredSubscriber subscriber(std::move(layers));

  // The subscriber as a whole is enabled when at least one layer is. Trace from nollo::chat passes
  // through the file's filter alone, and the error from nodrin through the console's alone.
  EXPECT_TRUE(subscriber.enabled(Level::kTrace, "nollo::chat"));
  EXPECT_TRUE(subscriber.enabled(Level::kError, "nodrin")) << "the console takes errors";
  EXPECT_FALSE(subscriber.enabled(Level::kWarn, "nodrin"));
  EXPECT_FALSE(subscriber.enabled(Level::kDebug, "sqlite"));

  for (const auto& [level, target, message] :
       std::vector<std::tuple<Level, const char*, const char*>>{
           {Level::kTrace, "nollo::chat", "chat trace"},
           {Level::kInfo, "sqlite", "sql info"},
           {Level::kError, "nodrin", "executor error"},
           {Level::kError, "nollo", "app error"}}) {
    // All four events pass this check, so what keeps "chat trace" off the console and "executor
    // error" out of the file is the filter of each layer inside event.
    if (subscriber.enabled(level, target)) {
      subscriber.event(Event{level, target, message, {}, {}, now});
    }
  }
  // Reading the file before this could miss lines still waiting to be written.
  writer->flush();

  const std::string file = read_file(writer->path_for(now));
  EXPECT_NE(file.find("chat trace"), std::string::npos);
  EXPECT_NE(file.find("sql info"), std::string::npos);
  EXPECT_NE(file.find("app error"), std::string::npos);
  EXPECT_EQ(file.find("executor error"), std::string::npos) << "nodrin never reaches the file";

  // Returns to the start, and also serves as the positioning call that C requires between writing
  // to a stream and reading from it.
  std::rewind(console);
  std::string printed(4096, '\0');
  // Cuts the buffer to the bytes read, so the searches do not run over the NUL filling.
  printed.resize(std::fread(printed.data(), 1, printed.size(), console));
  std::fclose(console);
  EXPECT_NE(printed.find("executor error"), std::string::npos);
  EXPECT_NE(printed.find("app error"), std::string::npos);
  EXPECT_EQ(printed.find("chat trace"), std::string::npos);
}

}  // namespace
