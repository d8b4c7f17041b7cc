#pragma once
// The application's command table, assembled in one place from one registration function per
// group of commands.

#include "nollo/commands/command_table.hpp"
#include "platform/keychain/keychain.hpp"

namespace nollo::commands {

/// greet, long_running_job.
void register_general_commands(CommandTable& table);

/// get_database_path, set_database_path, set_api_key, get_api_key, restart_application.
/// `keychain` must outlive the table.
void register_settings_commands(CommandTable& table, platform::keychain::Keychain& keychain);

/// create_chat_message, fetch_chat_threads, fetch_chat_messages.
void register_chat_commands(CommandTable& table);

/// get_root_folders, get_child_files_folders, add_parent_folder, add_demo_file.
void register_indexing_commands(CommandTable& table);

/// answer, fetch_top_rag.
void register_answer_commands(CommandTable& table);

/// Every command of the page. `keychain` must outlive the table.
CommandTable application_commands(
    platform::keychain::Keychain& keychain = platform::keychain::system_keychain());

}  // namespace nollo::commands
