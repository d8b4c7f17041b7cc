/*
 * Registers the chat-history commands, each a task that joins the process's pool to one function
 * of nollo::chat::chat. Arguments are read before the pool, so a malformed call gets its argument
 * error even when the pool cannot be had. The pool is asked for anew in each call and not captured
 * at registration.
 */
#include "nollo/chat/chat.hpp"
#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/pool.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {

void register_chat_commands(CommandTable& table) {
  namespace chat = nollo::chat::chat;
  using platform::sqlite::Pool;
  table.add({"create_chat_message", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(auto message, args::message(call, "message"));
               ZORV_ASSIGN_OR_RETURN(const Pool* pool, text_error(get_pool()));
               return reply_from(chat::create_chat_message(*pool, message));
             }});
  // This body takes no arguments, so whatever the page sends is ignored.
  table.add({"fetch_chat_threads", Runs::kTask, [](const Call&) -> Reply {
               ZORV_ASSIGN_OR_RETURN(const Pool* pool, text_error(get_pool()));
               return reply_from(chat::fetch_chat_threads(*pool));
             }});
  table.add({"fetch_chat_messages", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string thread_id, args::text(call, "threadId"));
               ZORV_ASSIGN_OR_RETURN(const Pool* pool, text_error(get_pool()));
               return reply_from(chat::fetch_chat_messages(*pool, thread_id));
             }});
}

}  // namespace nollo::commands
