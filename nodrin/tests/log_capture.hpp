#pragma once
// The shared test log capture under the names the task-graph and ingestion tests use.

#include "platform/testing/log_capture.hpp"

namespace nodrin::testing {

using platform::testing::LogCapture;
using platform::testing::LogLine;

}  // namespace nodrin::testing
