// Every argument of every command of the page, given each JSON type it does not accept, as the
// page's bridge delivers it: the reply names the key, the command and the type (never the value
// itself), and no work runs.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <string>
#include <vector>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/tests/recording_window.hpp"
#include "platform/shell/bridge.hpp"

namespace {

using json = nlohmann::ordered_json;
using nollo::commands::Reply;

const std::string kKey(64, 'k');

enum class Kind { kText, kOptionalText, kChat };

struct Argument {
  const char* command;
  const char* key;
  Kind kind;
  json before = json::object();  // valid values of the arguments read first
};

// The page's commands and their arguments, in reading order.
const std::vector<Argument> kArguments = {
    {"greet", "name", Kind::kText},
    {"set_database_path", "selected", Kind::kText},
    {"set_api_key", "apikey", Kind::kText},
    {"set_api_key", "system", Kind::kText, {{"apikey", "k"}}},
    {"get_api_key", "system", Kind::kText},
    {"get_child_files_folders", "path", Kind::kOptionalText},
    {"add_parent_folder", "selected", Kind::kText},
    {"add_demo_file", "selected", Kind::kText},
    {"create_chat_message", "message", Kind::kChat},
    {"fetch_chat_messages", "threadId", Kind::kText},
    {"answer", "chat", Kind::kChat},
    {"fetch_top_rag", "question", Kind::kText},
};

json nested(int depth) {
  json value = json::array();
  for (int i = 1; i < depth; ++i) value = json::array({value});
  return value;
}

struct Wrong {
  const char* name;
  json value;
  const char* found;  // how the error names it
};

std::vector<Wrong> wrong_values(Kind kind) {
  std::vector<Wrong> values = {
      {"Boolean", true, "boolean `true`"},
      {"Integer", -5, "integer `-5`"},
      {"Float", 1.5, "floating point `1.5`"},
      {"Map", {{"a", std::string(1000, 'v')}}, "map"},
      // As deep as the bridge lets through.
      {"DeepSequence", nested(platform::shell::kMaxArgumentDepth - 1), "sequence"},
  };
  if (kind != Kind::kOptionalText) values.push_back({"Null", nullptr, "null"});
  if (kind == Kind::kChat) {
    // A map or a sequence may be a message object (its fields are tried below).
    values.erase(values.begin() + 3, values.begin() + 5);
    values.push_back({"LongString", std::string(3 << 20, 's'), "string"});
  }
  return values;
}

// A message object with one field replaced.
json chat_with(const char* field, json value) {
  json chat = {{"id", "m"},
               {"user_id", "u"},
               {"thread_id", "t"},
               {"message", "q"},
               {"citations", json::array()},
               {"rank_citations", json::array()}};
  chat[field] = std::move(value);
  return chat;
}

struct Case {
  std::string name;
  std::string command;
  json args;
  std::string error;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string invalid(const Argument& argument, const std::string& detail) {
  return "invalid args `" + std::string(argument.key) + "` for command `" + argument.command +
         "`: " + detail;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Argument& argument : kArguments) {
    const std::string expected = argument.kind == Kind::kChat ? "struct Chat" : "a string";
    for (const Wrong& wrong : wrong_values(argument.kind)) {
      json args = argument.before;
      args[argument.key] = wrong.value;
      out.push_back({std::string(argument.command) + "_" + argument.key + "_" + wrong.name,
                     argument.command, std::move(args),
                     invalid(argument, "invalid type: " + std::string(wrong.found) + ", expected " +
                                           expected)});
    }
  }
  // Every field of the message object, with a value of another type.
  const struct {
    const char* field;
    json value;
    const char* detail;
  } fields[] = {
      {"id", 5, "invalid type: integer `5`, expected a string for field `id`"},
      {"user_id", nullptr, "invalid type: null, expected a string for field `user_id`"},
      {"parent_message_id", 1.5,
       "invalid type: floating point `1.5`, expected a string for field `parent_message_id`"},
      {"thread_id", json::array(),
       "invalid type: sequence, expected a string for field `thread_id`"},
      {"message", json::object(), "invalid type: map, expected a string for field `message`"},
      {"citations", std::string(1 << 20, 'c'),
       "invalid type: string, expected a sequence for field `citations`"},
      {"citations", json::array({nested(10)}),
       "invalid type: sequence, expected a 32-bit integer for field `citations`"},
      {"rank_citations", json{{"a", 1}},
       "invalid type: map, expected a sequence for field `rank_citations`"},
      {"timestamp", true,
       "invalid type: boolean `true`, expected a date-time string for field `timestamp`"},
      {"title", json::array({1}), "invalid type: sequence, expected a string for field `title`"},
  };
  int n = 0;
  for (const Argument& argument : kArguments) {
    if (argument.kind != Kind::kChat) continue;
    // The nine-element form, each element as deep as the bridge lets through.
    json deep = json::array();
    for (int i = 0; i < 9; ++i) deep.push_back(nested(platform::shell::kMaxArgumentDepth - 2));
    out.push_back({std::string(argument.command) + "_deep_elements", argument.command,
                   json{{argument.key, deep}},
                   invalid(argument, "invalid type: sequence, expected a string for field `id`")});
  }
  for (const auto& field : fields) {
    for (const Argument& argument : kArguments) {
      if (argument.kind != Kind::kChat) continue;
      out.push_back(
          {std::string(argument.command) + "_field_" + field.field + "_" + std::to_string(n),
           argument.command, json{{argument.key, chat_with(field.field, field.value)}},
           invalid(argument, field.detail)});
    }
    ++n;
  }
  return out;
}

class HostileArguments : public ::testing::TestWithParam<Case> {
 protected:
  HostileArguments()
      : dispatcher_(nollo::commands::application_commands(keychain_), pool_.get_executor()) {}

  platform::keychain::MemoryKeychain keychain_;
  asio::thread_pool pool_{2};
  nollo::commands::Dispatcher dispatcher_;
};

TEST_P(HostileArguments, ClearErrorNamingTheTypeAndNoWork) {
  const Case& c = GetParam();
  const std::string text =
      json{{"key", kKey}, {"kind", "invoke"}, {"command", c.command}, {"args_text", c.args.dump()}}
          .dump();
  auto message = platform::shell::parse_bridge_message(text, kKey);
  ASSERT_TRUE(message.has_value()) << message.error().message;
  const Reply reply = dispatcher_.call(message->command, std::move(message->args),
                                       std::make_shared<nollo::testing::RecordingWindow>());
  ASSERT_FALSE(reply.has_value()) << reply->dump().substr(0, 200);
  // The argument error itself shows that no work ran: the work would have answered otherwise.
  EXPECT_EQ(reply.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(EveryArgument, HostileArguments, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
