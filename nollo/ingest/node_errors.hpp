#pragma once
// Carrying application errors into task-graph results and back, with their chains of causes.

#include <vector>

#include "nodrin/error.hpp"
#include "nollo/error.hpp"

namespace nollo::ingest {

/// The same chain of messages as a task-graph error.
inline nodrin::Error to_node_error(const Error& error) {
  std::vector<const Error*> chain;
  for (const Error* e = &error; e != nullptr; e = e->cause()) chain.push_back(e);
  nodrin::Error out(chain.back()->message());
  for (std::size_t i = chain.size() - 1; i-- > 0;) out = nodrin::Error(chain[i]->message(), out);
  return out;
}

}  // namespace nollo::ingest
