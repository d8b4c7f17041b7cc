#pragma once
// The interface of a task-graph action: an object registered under its name and run by every
// node whose `action` names it.
//
// Thread-safety: an action may be run by several nodes and runs at once, on any thread; whatever
// state it keeps is its own to guard.

#include <stop_token>
#include <string>

#include "nodrin/data_value.hpp"
#include "nodrin/error.hpp"
#include "nodrin/graph.hpp"

namespace nodrin {

class NodeAction {
 public:
  virtual ~NodeAction() = default;

  /// The name under which the action is registered and by which nodes refer to it.
  virtual std::string name() const = 0;

  /// Runs the action for `node` with the value map handed to it and blocks until it is done,
  /// returning the node's outputs (keys without the node's id) or an error.
  ///
  /// The executor runs each attempt on a thread of its own and, when the node's time limit
  /// passes, requests a stop through `stop`: an action should then end soon (an error is fine,
  /// its result is dropped). With a time limit of 0 the stop is requested as the attempt starts,
  /// and outputs returned all the same still count. `node` and `inputs` stay valid until the
  /// call returns.
  virtual Result<ValueMap> execute(const Node& node, const ValueMap& inputs,
                                   std::stop_token stop) = 0;
};

}  // namespace nodrin
