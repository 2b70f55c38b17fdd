// What every watcher backend promises, run against this platform's real one.
#include <gtest/gtest.h>

#include "watch/path_text.hpp"
#include "support/platform_watcher.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh dir_, so the folders one test makes never meet another's.
class WatcherContract : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// A refused watch leaves nothing behind: unwatching the same path is fine.
TEST_F(WatcherContract, RefusesWhatCannotBeWatched) {
  dir_.mkdirs("w");
  test::BasicWatchRig rig(test::make_platform_watcher);
  // Every case must fail with PathNotFound: a path that does not exist, the empty path, a path
  // with a zero character between w and x, and a name below the regular file that write returns.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"missing", dir_ / "missing"},
      {"empty", ""},
      {"NUL inside", fs::path((dir_ / "w").native() + fs::path::string_type(1, 0) + fs::path("x").native())},
      {"below a file", dir_.write("file") / "x"},
  };
  for (const auto& [what, path] : cases) {
    const auto result = rig.watcher->watch(path, RecursiveMode::Recursive);
    ASSERT_FALSE(static_cast<bool>(result)) << what;
    EXPECT_EQ(result.error().kind, WatchErrorKind::PathNotFound) << what;
    // Unwatching a path whose watch was refused must still succeed.
    EXPECT_TRUE(static_cast<bool>(rig.watcher->unwatch(path))) << what;
  }
}

TEST_F(WatcherContract, DestroyingTheWatcherEndsTheChannelPromptlyAndLetsGoOfEveryFolder) {
  dir_.mkdirs("w/sub");
  dir_.mkdirs("v");
  auto [sink, changes] = make_change_channel();
  test::EventLog log(std::move(changes));
  // The watcher is built straight from the sink rather than through a rig, so the test owns it and
  // can destroy it; std::get throws if the factory returned the other alternative.
  auto watcher = std::move(std::get<std::unique_ptr<Watcher>>(test::make_platform_watcher(std::move(sink))));
  ASSERT_TRUE(static_cast<bool>(watcher->watch(dir_ / "w", RecursiveMode::Recursive)));
  ASSERT_TRUE(static_cast<bool>(watcher->watch(dir_ / "v", RecursiveMode::Recursive)));
  // Destroying the watcher while two trees are watched must end the log's channel within two
  // seconds.
  watcher.reset();
  EXPECT_TRUE(log.wait_for_end(std::chrono::seconds(2)));
  std::error_code ec;
  // The error_code form turns a failed removal into a failed expectation with its message instead
  // of an exception.
  fs::remove_all(dir_ / "w", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir_ / "w"));
}

}  // namespace
}  // namespace tallowby
