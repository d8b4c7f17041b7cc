#pragma once
// Actions for executor tests: each runs a given function and records the nodes it ran for.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nodrin/node_action.hpp"

namespace nodrin::testing {

class ScriptedAction : public NodeAction {
 public:
  using Body = std::function<Result<ValueMap>(const Node&, const ValueMap&, std::stop_token)>;

  ScriptedAction(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}

  /// An action that succeeds with no outputs.
  static std::shared_ptr<ScriptedAction> ok(std::string name) {
    return std::make_shared<ScriptedAction>(
        std::move(name), [](const Node&, const ValueMap&, std::stop_token) { return ValueMap{}; });
  }

  std::string name() const override { return name_; }

  Result<ValueMap> execute(const Node& node, const ValueMap& inputs,
                           std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      ran_.push_back(node.id);
    }
    return body_(node, inputs, std::move(stop));
  }

  /// The ids of the nodes run so far, in order.
  std::vector<std::string> ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }

 private:
  std::string name_;
  Body body_;
  mutable std::mutex mutex_;
  std::vector<std::string> ran_;
};

}  // namespace nodrin::testing
