/*
 * Keeps the commands in a map ordered by name, so the list of names comes out sorted and a lookup
 * needs no temporary string.
 */
#include "nollo/commands/command_table.hpp"

#include <cassert>

namespace nollo::commands {

void CommandTable::add(Command command) {
  // Copied first, because command itself is moved into the map below.
  std::string name = command.name;
  const bool added = commands_.emplace(std::move(name), std::move(command)).second;
  assert(added && "a command is registered twice");
  (void)added;
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

}  // namespace nollo::commands
