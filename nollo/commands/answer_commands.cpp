/*
 * Registers the two commands that answer a question, one for a chat message that is stored first
 * and one for a bare question text. Both check that the question can be answered, gather the
 * process's services and then hand over to rag::fetch_top. Each step that fails ends the call with
 * its error text as the reply, so the order of the steps decides which error the page sees.
 */
#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/pool.hpp"
#include "nollo/rag/fetch_top.hpp"
#include "nollo/semantic_service.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {
namespace {

// The process's services, read at the top of each call.
std::expected<rag::fetch_top::Services, std::string> answering_services(
    const Call& call, const ChatClients& clients) {
  // The semantic service is read first, so when both reads fail the reply carries its error and
  // not the pool's.
  ZORV_ASSIGN_OR_RETURN(const semantic::semantic::Semantic* semantic, text_error(get_semantic()));
  ZORV_ASSIGN_OR_RETURN(const platform::sqlite::Pool* pool, text_error(get_pool()));
  return rag::fetch_top::Services{*pool, *semantic, clients, call.tasks};
}

}  // namespace

void register_answer_commands(CommandTable& table, platform::keychain::Keychain& keychain) {
  // The lambdas below capture copies of clients, because this local is gone by the time a call
  // arrives.
  const ChatClients clients = process_chat_clients(keychain);
  table.add({"answer", Runs::kTask, [clients](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(auto window, args::calling_window(call));
               ZORV_ASSIGN_OR_RETURN(models::chat::Chat chat, args::message(call, "chat"));
               // A question that no service could be asked about is refused at once, before it
               // is stored or anything is sent.
               if (auto answerable = rag::fetch_top::check_answerable(clients); !answerable) {
                 return std::unexpected(answerable.error().to_string());
               }
               // The question is stored before anything else can fail.
               ZORV_ASSIGN_OR_RETURN(const platform::sqlite::Pool* pool, text_error(get_pool()));
               // This step needs only the pool, so the question is kept even when
               // answering_services fails next, for example because the semantic service cannot be
               // read.
               if (auto stored = rag::fetch_top::store_question(*pool, chat); !stored) {
                 return std::unexpected(stored.error().to_string());
               }
               ZORV_ASSIGN_OR_RETURN(auto services, answering_services(call, clients));
               return reply_from(rag::fetch_top::answer_stored(services, window, chat));
             }});
  table.add({"fetch_top_rag", Runs::kTask, [clients](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string question, args::text(call, "question"));
               if (auto answerable = rag::fetch_top::check_answerable(clients); !answerable) {
                 return std::unexpected(answerable.error().to_string());
               }
               ZORV_ASSIGN_OR_RETURN(auto services, answering_services(call, clients));
               return reply_from(rag::fetch_top::fetch_top_rag(services, question));
             }});
}

}  // namespace nollo::commands
