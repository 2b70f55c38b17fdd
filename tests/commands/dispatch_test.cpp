#include "commands/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/recording_call.hpp"
#include "support/scripted_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

using test::answered;
using test::CallOutcome;
using test::refused;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DispatchTest : public ::testing::Test {
 protected:
  explicit DispatchTest(std::function<void()> on_call = {}) {
    auto watcher = std::make_unique<test::ScriptedWatcher>(std::set<std::string>{"/refused"}, std::move(on_call));
    watcher_ = watcher.get();
    state_ = std::make_unique<AppState>(std::move(watcher), pool_);
  }
  ~DispatchTest() override { pool_.join(); }

  CallOutcome call(const std::string& name, const std::string& args) {
    auto pending = test::make_call(name, args);
    handle_call(std::move(pending.call), *state_);
    return test::wait_outcome(pending.outcome);
  }

  WorkerPool pool_{2};
  test::ScriptedWatcher* watcher_ = nullptr;
  std::unique_ptr<AppState> state_;
};

TEST_F(DispatchTest, RefusesCallsItCannotTake) {
  struct Case {
    std::string name, args;
    CallOutcome expected;
  };
  const std::vector<Case> cases = {
      {"watch_Folder", R"({"pathToWatch":"/a"})", refused("Command watch_Folder not found")},
      {"FETCH_FILE_PROFILE", R"({"path":"/"})", refused("Command FETCH_FILE_PROFILE not found")},
      {"fetch_file_profile ", R"({"path":"/"})", refused("Command fetch_file_profile  not found")},
      {"", "{}", refused("Command  not found")},
      {"watch_folder", R"({"path":"/a"})",
       refused("invalid args `pathToWatch` for command `watch_folder`: "
               "command watch_folder missing required key pathToWatch")},
      {"cancel_watch_folder", R"({"pathtowatch":"/a"})",
       refused("invalid args `pathToWatch` for command `cancel_watch_folder`: "
               "command cancel_watch_folder missing required key pathToWatch")},
      {"fetch_file_profile", "{}",
       refused("invalid args `path` for command `fetch_file_profile`: "
               "command fetch_file_profile missing required key path")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << c.args;
  EXPECT_TRUE(watcher_->calls().empty()) << "a refused call must never reach the watcher";
}

TEST_F(DispatchTest, RefusesNonTextArgumentsWithTheReadersDescription) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"5", "number"}, {"null", "null"}, {"{}", "object"}, {"[]", "array"}, {"true", "boolean"}};
  for (const auto& [value, type] : values) {
    for (const std::string name : {"fetch_file_profile", "watch_folder"}) {
      const std::string key = name == "watch_folder" ? "pathToWatch" : "path";
      const auto outcome = call(name, "{\"" + key + "\":" + value + "}");
      EXPECT_TRUE(outcome.refused) << name << " " << value;
      EXPECT_THAT(outcome.text, StartsWith("invalid args `" + key + "` for command `" + name + "`: "));
      EXPECT_THAT(outcome.text, HasSubstr("type must be string, but is " + type));
    }
  }
}

TEST_F(DispatchTest, RefusesMalformedArgumentRecordsClearly) {
  const std::vector<std::string> records = {"",      "{",  "[\"/a\"]", "\"/a\"", "42", "{\"path\":\"/a\"} trailing",
                                            "{\"path\":\"\xff\xfe\"}", "{\"path\":\"\\ud800\"}", "\xc3\x28"};
  for (const auto& record : records) {
    const auto outcome = call("fetch_file_profile", record);
    EXPECT_TRUE(outcome.refused) << record;
    EXPECT_THAT(outcome.text, StartsWith("invalid args `path` for command `fetch_file_profile`: the argument record "));
    EXPECT_TRUE(test::is_valid_utf8(outcome.text)) << outcome.text;
  }
}

TEST_F(DispatchTest, IgnoresExtraKeysAndReadsEmptyTextNormally) {
  test::TempDir dir;
  EXPECT_EQ(call("fetch_file_profile", R"({"extra":5,"path":")" + dir.path().generic_string() + R"(","x":null})"),
            answered(R"({"code":0,"data":{"file_type":"Directory"},"msg":""})"));
  EXPECT_EQ(call("fetch_file_profile", R"({"path":""})"),
            answered(R"({"code":101,"data":null,"msg":"file not existing"})"));
  EXPECT_EQ(call("watch_folder", R"({"pathToWatch":"","other":[1]})"), answered(R"({"code":0,"data":"","msg":""})"));
  EXPECT_THAT(watcher_->calls(), ElementsAre(test::ScriptedWatcher::Call{"watch", ""}));
}

TEST_F(DispatchTest, WatchCommandsAnswerWithTheWatchersOutcome) {
  EXPECT_EQ(call("watch_folder", R"({"pathToWatch":"/a"})"), answered(R"({"code":0,"data":"","msg":""})"));
  EXPECT_EQ(call("watch_folder", R"({"pathToWatch":"/refused"})"),
            answered(R"({"code":101,"data":"","msg":"watch failed"})"));
  EXPECT_EQ(call("cancel_watch_folder", R"({"pathToWatch":"/a"})"), answered(R"({"code":0,"data":"","msg":""})"));
  EXPECT_EQ(call("cancel_watch_folder", R"({"pathToWatch":"/refused"})"),
            answered(R"({"code":101,"data":"","msg":"unwatch failed"})"));
  EXPECT_THAT(watcher_->calls(), ElementsAre(test::ScriptedWatcher::Call{"watch", "/a"},
                                             test::ScriptedWatcher::Call{"watch", "/refused"},
                                             test::ScriptedWatcher::Call{"unwatch", "/a"},
                                             test::ScriptedWatcher::Call{"unwatch", "/refused"}));
}

// The first watcher call is held until every other call has been dispatched, so they all wait
// for the lock at once; with two workers, a lock that blocked its waiters would deadlock here.
class DispatchQueueTest : public DispatchTest {
 protected:
  DispatchQueueTest() : DispatchTest([this] { gate_.wait(); }) {}
  ~DispatchQueueTest() override {
    if (gate_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) open_.set_value();
    pool_.join();
  }
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
};

TEST_F(DispatchQueueTest, WatchTasksInFlightAreAllAnsweredInCallOrder) {
  std::vector<std::future<CallOutcome>> outcomes;
  std::vector<test::ScriptedWatcher::Call> expected;
  for (int i = 0; i < 40; ++i) {
    const bool cancel = i % 3 == 2;
    const std::string path = "/folder" + std::to_string(i);
    auto pending = test::make_call(cancel ? "cancel_watch_folder" : "watch_folder", R"({"pathToWatch":")" + path + "\"}");
    handle_call(std::move(pending.call), *state_);
    outcomes.push_back(std::move(pending.outcome));
    expected.push_back({cancel ? "unwatch" : "watch", path});
  }
  // fetch_file_profile does not wait behind the lock.
  EXPECT_EQ(call("fetch_file_profile", R"({"path":"/"})"), answered(R"({"code":0,"data":{"file_type":"Directory"},"msg":""})"));
  open_.set_value();
  for (auto& outcome : outcomes) EXPECT_EQ(test::wait_outcome(outcome), answered(R"({"code":0,"data":"","msg":""})"));
  EXPECT_EQ(watcher_->calls(), expected);
}

}  // namespace
}  // namespace tallowby
