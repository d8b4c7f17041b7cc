/*
 * Fills one fresh table group by group and returns it by value; only the settings and answer
 * groups need the keychain.
 */
#include "nollo/commands/register.hpp"

namespace nollo::commands {

CommandTable application_commands(platform::keychain::Keychain& keychain) {
  CommandTable table;
  register_general_commands(table);
  register_settings_commands(table, keychain);
  register_chat_commands(table);
  register_indexing_commands(table);
  register_answer_commands(table, keychain);
  return table;
}

}  // namespace nollo::commands
