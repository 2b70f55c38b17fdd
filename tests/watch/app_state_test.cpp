// The watch commands through the dispatch, against this platform's real watcher, from several
// threads, as the shell calls them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "commands/dispatch.hpp"
#include "support/platform_watcher.hpp"
#include "support/recording_call.hpp"
#include "watch/app_state.hpp"
#include "watch/path_text.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;

// Every successful watch or cancel must answer with exactly this JSON text: code 0, empty data and
// msg.
constexpr const char* kOk = R"({"code":0,"data":"","msg":""})";

// Members are destroyed in reverse order, so dir_ (declared first) is removed only after the state
// and log are gone.
class WatchCommands : public ::testing::Test {
 protected:
  WatchCommands() {
    // The log starts draining the receiving end before any watcher exists, so no event is sent
    // into an undrained channel.
    auto [sink, changes] = make_change_channel();
    log_ = std::make_unique<test::EventLog>(std::move(changes));
    // std::get throws if the platform maker returned an error instead of a watcher, which fails
    // the fixture.
    state_ = std::make_unique<AppState>(std::move(std::get<std::unique_ptr<Watcher>>(test::make_platform_watcher(std::move(sink)))),
                                        2);
  }
  ~WatchCommands() override {
    state_.reset();  // drains its queued commands; the watcher, the last sender, goes first
    log_.reset();
  }

  // The path travels as JSON {"pathToWatch": text}; the future is returned unwaited, so a test can
  // queue several commands before any reply.
  std::future<test::CallOutcome> send(const std::string& name, const fs::path& path) {
    auto pending = test::make_call(name, nlohmann::json{{"pathToWatch", path_to_text(path)}}.dump());
    handle_call(std::move(pending.call), *state_);
    return std::move(pending.outcome);
  }
  // A reply that never comes turns into a refused outcome after the default 10 s deadline instead
  // of hanging.
  test::CallOutcome call(const std::string& name, const fs::path& path) {
    auto outcome = send(name, path);
    return test::wait_outcome(outcome);
  }
  // Windows may add a write to the new file; its creation is what counts.
  bool reported(const fs::path& path) {
    // Matches only a created event whose single path equals `path` exactly, so the test paths must
    // be spelled as the watcher reports them.
    return log_->wait_for([&](const auto& items) {
      return std::any_of(items.begin(), items.end(), [&](const ChangeItem& item) {
        const auto* event = std::get_if<ChangeEvent>(&item);
        return event != nullptr && event->kind == kinds::created && event->paths == std::vector<fs::path>{path};
      });
    });
  }

  test::TempDir dir_;
  std::unique_ptr<test::EventLog> log_;
  std::unique_ptr<AppState> state_;
};

TEST_F(WatchCommands, RepliesAndTheWatchIsActiveBeforeTheReply) {
  const auto folder = dir_.mkdirs("監視 folder");
  // A missing folder is still answered, not refused, with code 101; cancelling a folder never
  // watched answers as success.
  EXPECT_EQ(call("watch_folder", dir_ / "missing"), test::answered(R"({"code":101,"data":"","msg":"watch failed"})"));
  EXPECT_EQ(call("cancel_watch_folder", dir_ / "never-watched"), test::answered(kOk));
  ASSERT_EQ(call("watch_folder", folder), test::answered(kOk));
  // Touched straight after the reply: seeing it proves the watch was in place before answering.
  test::touch(folder / "right-after-the-reply");
  EXPECT_TRUE(reported(folder / "right-after-the-reply"));
}

// The command asks for the whole subtree, not just the folder's own entries.
TEST_F(WatchCommands, AChangeTwoLevelsDownIsReported) {
#ifdef _WIN32
  if (test::running_under_wine()) GTEST_SKIP() << "Wine does not report changes inside subfolders that existed before the watch";
#endif
  // The nested folders exist before the watch starts, so only a recursive watch can see the file
  // at depth two.
  dir_.mkdirs("w/a/b");
  ASSERT_EQ(call("watch_folder", dir_ / "w"), test::answered(kOk));
  test::touch(dir_ / "w/a/b/deep");
  EXPECT_TRUE(reported(dir_ / "w/a/b/deep"));
}

// A cancel sent just before a watch of the same folder, without waiting: the watch wins.
TEST_F(WatchCommands, CommandsSentBackToBackKeepTheirOrder) {
  dir_.mkdirs("w");
  std::vector<std::future<test::CallOutcome>> outcomes;
  // 20 pairs plus a final watch make 41 commands; if they ran out of order, a cancel could come
  // last and w/x would go unreported.
  for (int i = 0; i < 20; ++i) {
    outcomes.push_back(send("watch_folder", dir_ / "w"));
    outcomes.push_back(send("cancel_watch_folder", dir_ / "w"));
  }
  outcomes.push_back(send("watch_folder", dir_ / "w"));
  for (auto& outcome : outcomes) EXPECT_EQ(test::wait_outcome(outcome), test::answered(kOk));
  test::touch(dir_ / "w/x");
  EXPECT_TRUE(reported(dir_ / "w/x"));
}

TEST_F(WatchCommands, SeveralClientsAtOnce) {
  constexpr int kClients = 4, kRounds = 25;
  for (int c = 0; c < kClients; ++c) dir_.mkdirs("c" + std::to_string(c));
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([this, c] {
      const fs::path folder = dir_ / ("c" + std::to_string(c));
      for (int r = 0; r < kRounds; ++r) {
        EXPECT_EQ(call("watch_folder", folder), test::answered(kOk));
        EXPECT_EQ(call("cancel_watch_folder", folder), test::answered(kOk));
      }
      EXPECT_EQ(call("watch_folder", folder), test::answered(kOk));
    });
  }
  // All clients must finish so each folder's final watch has been answered before its file is
  // touched.
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) {
    const fs::path file = dir_ / ("c" + std::to_string(c)) / "last";
    test::touch(file);
    EXPECT_TRUE(reported(file)) << c;
  }
}

}  // namespace
}  // namespace tallowby
