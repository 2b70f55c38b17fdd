/*
 * Tests handle_call, which takes a CommandCall (name, argument record, answer and refuse) and an
 * AppState that owns a watcher. An unknown name gets "Command … not found". The argument record
 * must be a JSON object holding the key the command reads as a string, and texts sent beside the
 * record can supply that key. Watch commands are queued behind a lock in the order made, and
 * answer with code 0 or 101 from the watcher's result. fetch_file_profile is answered on the
 * caller's thread. Each call gets exactly one reply even when work or replies throw, and a state's
 * destruction finishes every queued call before its watcher goes.
 */
#include "commands/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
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

// The scripted watcher fails any path in its set, here "/refused". It runs on_call at each watcher
// call, which lets derived fixtures block or throw there.
class DispatchTest : public ::testing::Test {
 protected:
  explicit DispatchTest(std::function<void()> on_call = {}) {
    auto watcher = std::make_unique<test::ScriptedWatcher>(std::set<std::string>{"/refused"}, std::move(on_call));
    // The state takes ownership, so this pointer stays valid only as long as state_.
    watcher_ = watcher.get();
    state_ = std::make_unique<AppState>(std::move(watcher), 2);
  }

  // Waits for the outcome, since watch commands may be answered on a worker after handle_call
  // returns.
  CallOutcome call(const std::string& name, const std::string& args) {
    auto pending = test::make_call(name, args);
    handle_call(std::move(pending.call), *state_);
    return test::wait_outcome(pending.outcome);
  }

  test::ScriptedWatcher* watcher_ = nullptr;
  std::unique_ptr<AppState> state_;
};

// Names match exactly: case and trailing spaces count. A record lacking the command's key is
// refused with that key named.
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
  // Every one of these refusals is decided before the watcher is called.
  EXPECT_TRUE(watcher_->calls().empty()) << "a refused call must never reach the watcher";
}

TEST_F(DispatchTest, RefusesNonTextArgumentsWithTheReadersDescription) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"5", "number"}, {"null", "null"}, {"{}", "object"}, {"[]", "array"}, {"true", "boolean"}};
  for (const auto& [value, type] : values) {
    for (const std::string name : {"fetch_file_profile", "watch_folder"}) {
      // watch_folder reads "pathToWatch"; fetch_file_profile reads "path".
      const std::string key = name == "watch_folder" ? "pathToWatch" : "path";
      const auto outcome = call(name, "{\"" + key + "\":" + value + "}");
      EXPECT_TRUE(outcome.refused) << name << " " << value;
      EXPECT_THAT(outcome.text, StartsWith("invalid args `" + key + "` for command `" + name + "`: "));
      EXPECT_THAT(outcome.text, HasSubstr("type must be string, but is " + type));
    }
  }
}

// These cover an empty record, a cut-off object, an array, a string, a number, trailing text,
// invalid bytes inside a string, an escaped lone surrogate, and invalid UTF-8 outside any string.
TEST_F(DispatchTest, RefusesMalformedArgumentRecordsClearly) {
  const std::vector<std::string> records = {"",      "{",  "[\"/a\"]", "\"/a\"", "42", "{\"path\":\"/a\"} trailing",
                                            "{\"path\":\"\xff\xfe\"}", "{\"path\":\"\\ud800\"}", "\xc3\x28"};
  for (const auto& record : records) {
    const auto outcome = call("fetch_file_profile", record);
    EXPECT_TRUE(outcome.refused) << record;
    EXPECT_THAT(outcome.text, StartsWith("invalid args `path` for command `fetch_file_profile`: the argument record "));
    // The refusal describing a broken record must itself be valid UTF-8.
    EXPECT_TRUE(test::is_valid_utf8(outcome.text)) << outcome.text;
  }
}

TEST_F(DispatchTest, IgnoresExtraKeysAndReadsEmptyTextNormally) {
  test::TempDir dir;
  // generic_string uses forward slashes, so the path needs no JSON escaping on Windows.
  EXPECT_EQ(call("fetch_file_profile", R"({"extra":5,"path":")" + dir.path().generic_string() + R"(","x":null})"),
            answered(R"({"code":0,"data":{"file_type":"Directory"},"msg":""})"));
  // An empty path is read normally, and the lookup finds nothing: code 101 with null data.
  EXPECT_EQ(call("fetch_file_profile", R"({"path":""})"),
            answered(R"({"code":101,"data":null,"msg":"file not existing"})"));
  EXPECT_EQ(call("watch_folder", R"({"pathToWatch":"","other":[1]})"), answered(R"({"code":0,"data":"","msg":""})"));
  // The empty path reaches the watcher unchanged.
  EXPECT_THAT(watcher_->calls(), ElementsAre(test::ScriptedWatcher::Call{"watch", ""}));
}

// A watcher failure is still an answer, not a refusal: code 101 with "watch failed" or "unwatch
// failed".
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

// A long text sent beside the JSON record reads as the record's key; the record's own rules stay.
TEST_F(DispatchTest, ReadsTextsSentBesideTheRecord) {
  const auto with = [&](const std::string& name, const std::string& args, std::vector<DetachedArg> detached) {
    auto pending = test::make_call(name, args, std::move(detached));
    handle_call(std::move(pending.call), *state_);
    return test::wait_outcome(pending.outcome);
  };
  // As long as a path may be.
  const std::string long_path = "/a/" + std::string(PATH_MAX - 3, 'x');
  // The detached text fills the key the record lacks.
  EXPECT_EQ(with("watch_folder", "{}", {{"pathToWatch", long_path}}), answered(R"({"code":0,"data":"","msg":""})"));
  // A detached text under a key the command does not read is ignored, and the record's own value
  // is used.
  EXPECT_EQ(with("watch_folder", R"({"pathToWatch":"/b"})", {{"other", long_path}}),
            answered(R"({"code":0,"data":"","msg":""})"));
  // A record that is not an object is refused even when a detached text supplies the key.
  EXPECT_EQ(with("watch_folder", "[]", {{"pathToWatch", "/c"}}),
            refused("invalid args `pathToWatch` for command `watch_folder`: the argument record is a JSON array, not an object"));
  EXPECT_THAT(watcher_->calls(), ElementsAre(test::ScriptedWatcher::Call{"watch", long_path},
                                             test::ScriptedWatcher::Call{"watch", "/b"}));
}

// Numbers beyond a double's range stop the JSON reader, whichever key holds them.
TEST_F(DispatchTest, RefusesRecordsWithNumbersTooLargeToRead) {
  // 1e400 and 1E+999 overflow a double. The refusal names the command's key even when the number
  // sits in an extra or nested key.
  const std::vector<std::string> records = {
      R"({"path":"/","pathToWatch":"/","extra":1e400})", R"({"extra":-1e400,"path":"/","pathToWatch":"/"})",
      R"({"path":"/","pathToWatch":"/","nested":[{"n":1E+999}]})", R"({"path":1e400,"pathToWatch":1e400})"};
  for (const std::string name : {"fetch_file_profile", "watch_folder", "cancel_watch_folder"}) {
    const std::string key = name == "fetch_file_profile" ? "path" : "pathToWatch";
    for (const auto& record : records) {
      EXPECT_EQ(call(name, record), refused("invalid args `" + key + "` for command `" + name +
                                            "`: the argument record holds a number too large to read"))
          << name << " " << record;
    }
  }
  EXPECT_TRUE(watcher_->calls().empty());
  // The refusals cost nothing: the next calls run as usual.
  EXPECT_EQ(call("watch_folder", R"({"pathToWatch":"/a","n":1e300})"), answered(R"({"code":0,"data":"","msg":""})"));
}

// A call that notes every reply it gets and the thread it came on; its argument record or its
// replies can be made to throw, as a broken shell might.
struct CallProbe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> replies;  // "answer TEXT" / "refuse TEXT"
  // Compared with the test thread to show where the reply was given.
  std::thread::id replied_on;

  // Returns false after the deadline, so a lost reply fails an assertion instead of hanging the
  // test.
  bool wait_for_reply(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, deadline, [&] { return !replies.empty(); });
  }
  // Copies under the lock, since a worker may still be writing.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return replies;
  }
};

class ProbeCall final : public CommandCall {
 public:
  enum class Throws { nothing, args, reply };
  ProbeCall(std::string name, std::string args, std::shared_ptr<CallProbe> probe, Throws throws = Throws::nothing)
      : name_(std::move(name)), args_(std::move(args)), probe_(std::move(probe)), throws_(throws) {}

  const std::string& name() const override { return name_; }
  const std::string& args() const override {
    // Makes dispatch fail while reading the record, as distinct from failing inside the command's
    // work.
    if (throws_ == Throws::args) throw std::runtime_error("arguments unavailable");
    return args_;
  }
  void answer(std::string text) override { note("answer " + text); }
  void refuse(std::string text) override { note("refuse " + text); }

 private:
  // The reply is stored and the waiter woken before any throw, so a throwing reply still counts as
  // given.
  void note(std::string reply) {
    {
      std::lock_guard lock(probe_->mutex);
      probe_->replies.push_back(std::move(reply));
      probe_->replied_on = std::this_thread::get_id();
    }
    probe_->changed.notify_all();
    if (throws_ == Throws::reply) throw std::runtime_error("page gone");
  }

  std::string name_, args_;
  std::shared_ptr<CallProbe> probe_;
  Throws throws_;
};

TEST_F(DispatchTest, FetchFileProfileIsAnsweredOnTheCallersThreadBeforeDispatchReturns) {
  auto probe = std::make_shared<CallProbe>();
  handle_call(std::make_unique<ProbeCall>("fetch_file_profile", R"({"path":"/"})", probe), *state_);
  // No waiting here: the reply must already be in.
  std::lock_guard lock(probe->mutex);
  EXPECT_THAT(probe->replies, ElementsAre(R"(answer {"code":0,"data":{"file_type":"Directory"},"msg":""})"));
  EXPECT_EQ(probe->replied_on, std::this_thread::get_id());
}

// Whatever a command's work throws becomes its one refusal, with the reason in valid UTF-8;
// nothing escapes the dispatch or a worker, so later calls still run.
TEST(DispatchFailures, AnExceptionInsideACommandBecomesItsRefusal) {
  // The hook throws at every watcher call, and its message carries an invalid byte. The refusals
  // below show it repaired to U+FFFD.
  auto watcher = std::make_unique<test::ScriptedWatcher>(std::set<std::string>{},
                                                         [] { throw std::runtime_error("watcher broke \xff"); });
  AppState state(std::move(watcher), 2);
  struct Case {
    std::string name, args;
    ProbeCall::Throws throws;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"watch_folder", R"({"pathToWatch":"/a"})", ProbeCall::Throws::nothing,
       "refuse command `watch_folder` failed: watcher broke \xef\xbf\xbd"},
      {"cancel_watch_folder", R"({"pathToWatch":"/a"})", ProbeCall::Throws::nothing,
       "refuse command `cancel_watch_folder` failed: watcher broke \xef\xbf\xbd"},
      {"fetch_file_profile", R"({"path":"/"})", ProbeCall::Throws::args,
       "refuse command `fetch_file_profile` failed: arguments unavailable"},
      {"watch_folder", R"({"pathToWatch":"/a"})", ProbeCall::Throws::args,
       "refuse command `watch_folder` failed: arguments unavailable"},
      {"fetch_file_profile", R"({"path":"/"})", ProbeCall::Throws::nothing,
       R"(answer {"code":0,"data":{"file_type":"Directory"},"msg":""})"},
  };
  for (const auto& c : cases) {
    auto probe = std::make_shared<CallProbe>();
    handle_call(std::make_unique<ProbeCall>(c.name, c.args, probe, c.throws), state);
    // The deadline turns a missing reply into a failure rather than a hang.
    ASSERT_TRUE(probe->wait_for_reply()) << c.name;
    EXPECT_THAT(probe->taken(), ElementsAre(c.reply)) << c.name;
  }
}

// A reply the shell fails to take has still been given: no second reply follows it.
TEST(DispatchFailures, AReplyThatThrowsIsNotFollowedByAnother) {
  // Every reply throws, including the refusal for the unknown name.
  AppState state(std::make_unique<test::ScriptedWatcher>(), 2);
  std::vector<std::shared_ptr<CallProbe>> probes;
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"fetch_file_profile", R"({"path":"/"})"},
           {"watch_folder", R"({"pathToWatch":"/a"})"},
           {"no_such_command", "{}"}}) {
    probes.push_back(std::make_shared<CallProbe>());
    handle_call(std::make_unique<ProbeCall>(name, args, probes.back(), ProbeCall::Throws::reply), state);
  }
  // A last call through the same lock: once it is answered, the ones before it have run.
  auto last = test::make_call("cancel_watch_folder", R"({"pathToWatch":"/a"})");
  handle_call(std::move(last.call), state);
  EXPECT_EQ(test::wait_outcome(last.outcome), answered(R"({"code":0,"data":"","msg":""})"));
  // A second reply after a throwing one would raise the count to 2.
  for (const auto& probe : probes) EXPECT_EQ(probe->taken().size(), 1u);
}

// The pool has one worker, so the tasks after the throws could only run if that worker survived.
TEST(WorkerPool, ATaskThatThrowsLeavesThePoolWorking) {
  WorkerPool pool(1);
  FifoLock lock(pool);
  std::promise<void> ran_pool, ran_lock;
  pool.post([] { throw std::runtime_error("task broke"); });
  pool.post([&] { ran_pool.set_value(); });
  // Throws a value that is not a std::exception, which must be caught too.
  lock.post([] { throw 42; });
  lock.post([&] { ran_lock.set_value(); });
  EXPECT_EQ(ran_pool.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ran_lock.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A watcher that writes what befalls it into a journal that outlives it.
class JournalWatcher final : public Watcher {
 public:
  using Journal = std::vector<std::string>;
  explicit JournalWatcher(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // Marks the watcher's end, so the test can see it came after every queued call.
  ~JournalWatcher() override { journal_->push_back("destroyed"); }
  WatchResult watch(const std::filesystem::path& path, RecursiveMode) override {
    journal_->push_back("watch " + path.string());
    return WatchResult::ok();
  }
  WatchResult unwatch(const std::filesystem::path& path) override {
    journal_->push_back("unwatch " + path.string());
    return WatchResult::ok();
  }

 private:
  std::shared_ptr<Journal> journal_;  // only touched under the state's lock, then by the destructor
};

// The state finishes what it queued before its watcher goes: nothing the owner does in
// tearing down can leave a task holding a dead state.
TEST(AppStateLifetime, EveryQueuedCallIsAnsweredBeforeTheWatcherGoes) {
  // AppState is destroyed at the closing brace while up to 200 calls may still be queued.
  constexpr int kCalls = 200;
  auto journal = std::make_shared<JournalWatcher::Journal>();
  std::vector<std::future<CallOutcome>> outcomes;
  {
    AppState state(std::make_unique<JournalWatcher>(journal), 2);
    for (int i = 0; i < kCalls; ++i) {
      auto pending = test::make_call("watch_folder", R"({"pathToWatch":"/)" + std::to_string(i) + "\"}");
      handle_call(std::move(pending.call), state);
      outcomes.push_back(std::move(pending.outcome));
    }
  }
  for (auto& outcome : outcomes) {
    // A zero wait demands that each outcome is already ready, not merely ready later.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), answered(R"({"code":0,"data":"","msg":""})"));
  }
  // 200 watch entries and one "destroyed".
  ASSERT_EQ(journal->size(), kCalls + 1u);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ((*journal)[static_cast<std::size_t>(i)], "watch /" + std::to_string(i));
  EXPECT_EQ(journal->back(), "destroyed");
}

// Every watcher call is held at a gate until the test opens it, so all the calls wait for the
// lock at once; with two workers, a lock that blocked its waiters would deadlock here.
class DispatchQueueTest : public DispatchTest {
 protected:
  // Every watcher call blocks until open_ is set, so queued calls pile up behind the lock.
  DispatchQueueTest() : DispatchTest([this] { gate_.wait(); }) {}
  ~DispatchQueueTest() override {
    // If the test stopped before opening the gate, it is opened here so the queued calls can
    // finish.
    if (gate_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) open_.set_value();
    // state_ lives in the base class and would otherwise be destroyed after open_ and gate_.
    // Resetting it here lets its queued calls finish while the gate still exists.
    state_.reset();  // its queued calls wait at the gate, which goes with this object
  }
  std::promise<void> open_;
  // Declared after open_, so it is initialized from an already constructed promise.
  std::shared_future<void> gate_ = open_.get_future().share();
};

// Calls made from several threads, one at a time in a known order (a counter passes the turn),
// while the lock is held: the watcher must see them in exactly that order.
TEST_F(DispatchQueueTest, CallsFromSeveralThreadsReachTheWatcherInTheOrderMade) {
  // Every third call is a cancel, so both commands interleave in the queue.
  constexpr int kThreads = 4, kCalls = 64;
  std::vector<test::PendingCall> pending;
  std::vector<test::ScriptedWatcher::Call> expected;
  for (int i = 0; i < kCalls; ++i) {
    const bool cancel = i % 3 == 2;
    const std::string path = "/folder" + std::to_string(i);
    pending.push_back(test::make_call(cancel ? "cancel_watch_folder" : "watch_folder", R"({"pathToWatch":")" + path + "\"}"));
    expected.push_back({cancel ? "unwatch" : "watch", path});
  }
  // Not std::barrier: MinGW's library can lose its wake-ups and hang.
  std::mutex turn_mutex;
  std::condition_variable turn_passed;
  int made = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Thread t makes calls t, t + 4, t + 8, and so on.
      for (int i = t; i < kCalls; i += kThreads) {
        std::unique_lock lock(turn_mutex);
        turn_passed.wait(lock, [&] { return made == i; });  // call i - 1 has been made, by whichever thread
        // turn_mutex is held across this call, so handle_call must return while the watcher is
        // still held at the gate. If it waited, no other thread could take its turn.
        handle_call(std::move(pending[static_cast<std::size_t>(i)].call), *state_);
        ++made;
        turn_passed.notify_all();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // fetch_file_profile does not wait behind the lock.
  EXPECT_EQ(call("fetch_file_profile", R"({"path":"/"})"), answered(R"({"code":0,"data":{"file_type":"Directory"},"msg":""})"));
  // Opening the gate lets the queued calls reach the watcher in queue order.
  open_.set_value();
  for (auto& p : pending) EXPECT_EQ(test::wait_outcome(p.outcome), answered(R"({"code":0,"data":"","msg":""})"));
  // The watcher's list must match the order the calls were made, not the order of the threads.
  EXPECT_EQ(watcher_->calls(), expected);
}

}  // namespace
}  // namespace tallowby
