// Argument objects of 25k to 200k keys (the shape a hostile page can post within the message
// limit), read three ways:
//  - the untrusted reader with its key cap lifted, which keeps the key order and refuses
//    repeats;
//  - the JSON library's own reader into its sorted object (a tree, n log n), the same text and
//    the same values, as the reference;
//  - the bridge itself, with its limits, which must refuse the message.
// The benchmark checks that the first two read the same members and that the bridge refuses
// with the key limit as the reason.
//
//   build/bench/bridge_arguments/bench_bridge_arguments [keys ...]
//
// Goal: the untrusted reader's time per key stays flat as the count grows (linear), within 4x
// of the reference; the bridge refuses every size within 1 s.
#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/untrusted_json.hpp"

namespace {

std::string arguments_of(std::size_t keys) {
  std::string text = R"({"name":"x")";
  for (std::size_t i = 1; i < keys; ++i) text += fmt::format(R"(,"key{:06}":{})", i, i);
  return text + "}";
}

std::string envelope_of(const std::string& arguments, const std::string& key) {
  return nlohmann::json{
      {"key", key}, {"kind", "invoke"}, {"command", "greet"}, {"args_text", arguments}}
      .dump();
}

void run(std::size_t keys, const std::string& bridge_key) {
  const std::string text = arguments_of(keys);

  auto started = bench::Clock::now();
  auto ordered = platform::shell::parse_untrusted_json(
      text, {.max_bytes = std::size_t{64} << 20, .max_depth = 64, .max_keys = keys}, "bench");
  const double ordered_s = bench::seconds_since(started);
  if (!ordered) {
    fmt::print(stderr, "error: {}\n", ordered.error().message);
    std::exit(1);
  }

  started = bench::Clock::now();
  const nlohmann::json reference = nlohmann::json::parse(text);
  const double reference_s = bench::seconds_since(started);
  if (nlohmann::json(*ordered) != reference) {
    fmt::print(stderr, "error: the readers disagree at {} keys\n", keys);
    std::exit(1);
  }

  const std::string envelope = envelope_of(text, bridge_key);
  started = bench::Clock::now();
  auto refused = platform::shell::parse_bridge_message(envelope, bridge_key);
  const double refusal_s = bench::seconds_since(started);
  const std::string expected =
      fmt::format("arguments from the page: more than {} keys", platform::shell::kMaxArgumentKeys);
  if (refused || refused.error().message != expected) {
    fmt::print(stderr, "error: the bridge did not refuse {} keys by their count\n", keys);
    std::exit(1);
  }

  fmt::print("{:>8} {:>9.2f} {:>10.3f} {:>9.0f} {:>10.3f} {:>6.1f}x {:>10.3f}\n", keys,
             text.size() / 1e6, ordered_s, ordered_s / keys * 1e9, reference_s,
             ordered_s / reference_s, refusal_s);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {25000, 50000, 100000, 200000};
  const std::string bridge_key = platform::shell::new_bridge_key();
  fmt::print("{:>8} {:>9} {:>10} {:>9} {:>10} {:>7} {:>10}\n", "keys", "MB", "ordered s", "ns/key",
             "library s", "ratio", "refusal s");
  for (std::size_t keys : counts) run(keys, bridge_key);
}
