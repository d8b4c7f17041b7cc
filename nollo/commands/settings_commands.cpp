#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/dbops/init.hpp"
#include "nollo/pool.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/result/try.hpp"
#include "platform/text/utf8.hpp"

#include <string_view>
#include <vector>

namespace nollo::commands {
namespace {

using json = nlohmann::ordered_json;

// The page learns whether a key is stored and how it ends, never the key: its last four
// characters, and those only for a key of at least eight, so at most half a key is shown.
constexpr std::size_t kShownCharacters = 4;
constexpr std::size_t kShownFromLength = 8;

std::string last_characters(std::string_view key, std::size_t count) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < key.size();) {
    starts.push_back(pos);
    pos += platform::text::decode_utf8(key, pos).length;
  }
  if (starts.size() < kShownFromLength) return {};
  return platform::text::to_utf8_lossy(key.substr(starts[starts.size() - count]));
}

json key_summary(const std::string& key) {
  return json{{"stored", !key.empty()}, {"last_four", last_characters(key, kShownCharacters)}};
}

// The catalogue and the vector table live in "zorv" of the application-data directory
// whatever the settings file records; the recorded choice is shown beside it.
json folders(const std::string& recorded) {
  json reply;
  reply["chosen"] = recorded == dbops::init::default_database_path() ? json(nullptr) : json(recorded);
  const auto base = application_data_text(platform::dirs::data_dir());
  reply["used"] = base ? json(*base + "/zorv") : json(nullptr);
  return reply;
}

}  // namespace

void register_settings_commands(CommandTable& table, platform::keychain::Keychain& keychain) {
  namespace init = dbops::init;
  table.add({"get_database_path", Runs::kInline, [](const Call&) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string recorded, text_error(init::get_database_path()));
               return folders(recorded);
             }});
  table.add({"set_database_path", Runs::kInline, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               return reply_from(init::set_database_path(selected));
             }});
  table.add({"set_api_key", Runs::kInline, [&keychain](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string apikey, args::text(call, "apikey"));
               ZORV_ASSIGN_OR_RETURN(std::string system, args::text(call, "system"));
               return reply_from(init::set_api_key(apikey, system, keychain));
             }});
  table.add({"get_api_key", Runs::kInline, [&keychain](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string system, args::text(call, "system"));
               return key_summary(init::get_api_key(system, keychain));
             }});
  table.add({"restart_application", Runs::kInline, [](const Call&) -> Reply {
               // Returns only when the new process could not be started.
               return std::unexpected(init::restart_application().to_string());
             }});
}

}  // namespace nollo::commands
