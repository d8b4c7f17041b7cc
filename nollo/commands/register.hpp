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

/// The event that tells the page the catch-up has ended, with its status.
inline constexpr std::string_view kIndexingResumedEvent = "indexing_resumed";

/// get_root_folders, get_child_files_folders, add_parent_folder (null, or the run's note),
/// add_demo_file, resume_indexing. resume_indexing (the calling window) starts, on its first
/// call for the table, the catch-up of what interrupted runs left (nollo/ingest/catch_up.hpp)
/// and replies at once with {"state": "none" | "running" | "done", "files", "chunks",
/// "failure"}; a catch-up it started emits kIndexingResumedEvent with the final status to that
/// window when it ends.
void register_indexing_commands(CommandTable& table);

/// answer, fetch_top_rag, which ask the hosted services with the keys of `keychain` (which
/// must outlive the table) and refuse a question at once when no key is stored.
void register_answer_commands(CommandTable& table, platform::keychain::Keychain& keychain);

/// Every command of the page. `keychain` must outlive the table.
CommandTable application_commands(
    platform::keychain::Keychain& keychain = platform::keychain::system_keychain());

}  // namespace nollo::commands
