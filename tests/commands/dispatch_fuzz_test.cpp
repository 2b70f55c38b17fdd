// Random bytes and mangled records as argument records: every call is answered or refused
// exactly once, never crashes, and what goes back to the page is valid UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "commands/dispatch.hpp"
#include "support/recording_call.hpp"
#include "support/scripted_watcher.hpp"
#include "support/utf8.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

std::string random_record(std::mt19937& rng) {
  static const std::vector<std::string> seeds = {
      R"({"path":"/tmp","pathToWatch":"/tmp"})", R"({"path":5})", R"({"pathToWatch":[{"a":null}]})",
      R"({"path":"\u00e9\ud83d\ude00"})", "[[[[[[[[[[]]]]]]]]]]", R"({"path":"a\"b"})",
      // Numbers too large for a double, in an ignored key and in the read one.
      R"({"path":"/","pathToWatch":"/","extra":1e400})", R"({"pathToWatch":-1E+999,"path":1e309})",
      R"({"x":[0.5e400],"path":"/tmp"})"};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 3);
  std::string record;
  switch (pick(rng)) {
    case 0: {  // pure noise
      const auto len = std::uniform_int_distribution<std::size_t>(0, 64)(rng);
      for (std::size_t i = 0; i < len; ++i) record += static_cast<char>(byte(rng));
      break;
    }
    case 1: {  // a valid record with a few bytes flipped, dropped or inserted
      record = seeds[std::uniform_int_distribution<std::size_t>(0, seeds.size() - 1)(rng)];
      for (int edits = std::uniform_int_distribution<int>(1, 4)(rng); edits > 0 && !record.empty(); --edits) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, record.size() - 1)(rng);
        switch (pick(rng)) {
          case 0: record[at] = static_cast<char>(byte(rng)); break;
          case 1: record.erase(at, 1); break;
          default: record.insert(at, 1, static_cast<char>(byte(rng))); break;
        }
      }
      break;
    }
    case 2: {  // deep nesting
      const auto depth = std::uniform_int_distribution<std::size_t>(1, 5000)(rng);
      record = "{\"path\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
      break;
    }
    default:
      record = seeds[std::uniform_int_distribution<std::size_t>(0, seeds.size() - 1)(rng)];
  }
  return record;
}

TEST(DispatchFuzz, RandomArgumentRecordsAreAnsweredOrRefusedOnce) {
  AppState state(std::make_unique<test::ScriptedWatcher>(), 2);
  std::mt19937 rng(20261215);
  const std::vector<std::string> names = {"fetch_file_profile", "watch_folder", "cancel_watch_folder"};
  for (int i = 0; i < 3000; ++i) {
    const std::string record = random_record(rng);
    const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
    auto pending = test::make_call(name, record);
    handle_call(std::move(pending.call), state);
    const auto outcome = test::wait_outcome(pending.outcome);
    ASSERT_TRUE(test::is_valid_utf8(outcome.text)) << "seed case " << i;
    if (outcome.refused) {
      ASSERT_EQ(outcome.text.rfind("invalid args `", 0), 0u) << outcome.text;
    } else {
      const auto reply = nlohmann::json::parse(outcome.text);
      ASSERT_TRUE(reply.at("code") == 0 || reply.at("code") == 101) << outcome.text;
    }
  }
}

}  // namespace
}  // namespace tallowby
