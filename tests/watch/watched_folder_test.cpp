// What becomes of a watched folder itself: moved with a folder above it, moved away, deleted,
// made unreadable and readable again. Each is reported once, and reports go on at the path the
// folder has now.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/list_commands.hpp"
#include "platform/watcher/inotify/ancestors.hpp"
#include "support/event_log.hpp"
#include "watch/watch_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::touch;
using test::WatchRig;

constexpr const char* kFence = "zz-fence";

struct FateCase {
  const char* name;
  std::vector<std::string> make;  // folders made before watching
  std::vector<std::string> watch;
  std::function<void(const TempDir&, WatchRig&)> act;
  std::vector<std::string> expected;
  std::string fence_dir;  // a folder watched to the end, where a last file marks it
};

TEST(WatchedFolder, FollowsItsOwnMovesAndThoseOfFoldersAbove) {
  const std::vector<FateCase> cases = {
      {"a folder above renamed", {"r/a/w"}, {"r/a/w"},
       [](auto& d, auto&) {
         fs::rename(d / "r/a", d / "r/b");
         touch(d / "r/b/w/f");
       },
       {"error Generic(the watched folder moved to r/b/w) about [\"r/a/w\"]", "create r/b/w/f"}, "r/b/w"},
      {"a folder above moved to another folder above", {"r/a/w"}, {"r/a/w"},
       [](auto& d, auto&) {
         fs::rename(d / "r/a", d / "ra");
         touch(d / "ra/w/f");
       },
       {"error Generic(the watched folder moved to ra/w) about [\"r/a/w\"]", "create ra/w/f"}, "ra/w"},
      {"a folder above renamed, then the folder itself", {"r/a/w"}, {"r/a/w"},
       [](auto& d, WatchRig& rig) {
         fs::rename(d / "r/a", d / "r/b");
         ASSERT_TRUE(rig.wait_for_line("error Generic(the watched folder moved to r/b/w) about [\"r/a/w\"]", d.path()));
         fs::rename(d / "r/b/w", d / "r/b/v");
         touch(d / "r/b/v/f");
       },
       {"error Generic(the watched folder moved to r/b/w) about [\"r/a/w\"]",
        "error Generic(the watched folder moved to r/b/v) about [\"r/b/w\"]", "create r/b/v/f"},
       "r/b/v"},
      {"moved where nothing followed sees it", {"r/a/w", "out", "z"}, {"r/a/w", "z"},
       [](auto& d, auto&) {
         fs::rename(d / "r/a/w", d / "out/w");
         touch(d / "out/w/f");
       },
       {"remove r/a/w", "error Generic(the watched folder moved away) about [\"r/a/w\"]"}, "z"},
      {"a folder above deleted", {"r/a/w/s", "z"}, {"r/a/w", "z"},
       [](auto& d, auto&) { fs::remove_all(d / "r/a"); },
       {"remove r/a/w/s", "remove r/a/w", "error Generic(the watched folder was deleted) about [\"r/a/w\"]"}, "z"},
  };
  for (const FateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& rel : c.make) dir.mkdirs(rel);
    WatchRig rig;
    for (const auto& rel : c.watch) ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / rel, RecursiveMode::Recursive)));
    c.act(dir, rig);
    touch(dir / c.fence_dir / kFence);
    const std::string fence = "create " + c.fence_dir + "/" + kFence;
    ASSERT_TRUE(rig.wait_for_line(fence, dir.path())) << "the fence never arrived";
    auto expected = c.expected;
    expected.push_back(fence);
    EXPECT_EQ(test::describe_items(rig.log->items(), dir.path()), expected);
    // The folder's current path is what the watch is filed under now; an ended watch is gone.
    EXPECT_EQ(rig.watcher->watched_folders(), std::vector<fs::path>{dir / c.fence_dir});
    if (c.fence_dir != "z") {
      EXPECT_TRUE(static_cast<bool>(rig.watcher->unwatch(dir / c.fence_dir)));
    }
    const auto snap = inotify_snapshot(*rig.watcher);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->trees.size(), c.fence_dir == "z" ? 1u : 0u);
  }
}

TEST(WatchedFolder, AncestorMovesApplyInOrder) {
  using inotify::AncestorMove;
  using inotify::moved_path;
  struct Row {
    std::string path;
    AncestorMove move;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"/r/a/w", {"/r/a", "/r/b"}, "/r/b/w"},
      {"/r/a/w", {"/r/a/w", "/q"}, "/q"},
      {"/r/ab/w", {"/r/a", "/r/b"}, "/r/ab/w"},  // a name that only begins the same
      {"/r/a/w", {"/r/a", ""}, ""},
      {"/r/a/w", {"/s", "/t"}, "/r/a/w"},
  };
  for (const Row& row : rows) EXPECT_EQ(moved_path(row.path, row.move), row.expected) << row.path << " " << row.move.from;
}

// Linux capabilities are a thread's own: the watcher thread, started while the test's thread
// has dropped them, sees the file system as a user without them does.
class DacCapabilities {
 public:
  static constexpr std::uint32_t kMask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  static bool held() {
    DacCapabilities caps;
    return caps.read() && (caps.data_[0].permitted & kMask) == kMask;
  }
  static bool set(bool on) {
    DacCapabilities caps;
    if (!caps.read()) return false;
    if (on) {
      caps.data_[0].effective |= kMask & caps.data_[0].permitted;
    } else {
      caps.data_[0].effective &= ~kMask;
    }
    return ::syscall(SYS_capset, &caps.header_, caps.data_) == 0;
  }

 private:
  bool read() { return ::syscall(SYS_capget, &header_, data_) == 0; }
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
};

// A folder made in the watched folder while it could not be read is watched once it can be.
TEST(WatchedFolder, SaysWhenItCannotBeReadAndWatchesWhatCameMeanwhile) {
  if (::geteuid() != 0 || !DacCapabilities::held()) {
    GTEST_SKIP() << "needs root to make a folder inside one that cannot be read";
  }
  TempDir dir;
  dir.mkdirs("w");
  ASSERT_TRUE(DacCapabilities::set(false));
  struct Restore {
    ~Restore() { DacCapabilities::set(true); }
  } restore;
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_EQ(::chmod((dir / "w").c_str(), 0), 0);
  ASSERT_TRUE(rig.wait_for_line("error Io(Permission denied) about [\"w\"]", dir.path()));
  ASSERT_TRUE(DacCapabilities::set(true));
  fs::create_directory(dir / "w/d");
  ASSERT_TRUE(DacCapabilities::set(false));
  ASSERT_TRUE(rig.wait_for_line("create w/d", dir.path()));
  ASSERT_EQ(::chmod((dir / "w").c_str(), 0755), 0);
  ASSERT_TRUE(rig.wait_for_line("error Generic(the watched folder can be read again) about [\"w\"]", dir.path()));
  touch(dir / "w/d/f");
  ASSERT_TRUE(rig.wait_for_line("create w/d/f", dir.path()));
  EXPECT_EQ(test::describe_items(rig.log->items(), dir.path()),
            (std::vector<std::string>{"error Io(Permission denied) about [\"w\"]", "create w/d",
                                      "error Io(Permission denied) about [\"w/d\"]",
                                      "error Generic(the watched folder can be read again) about [\"w\"]",
                                      "create w/d/f"}));
}

// Reveal and the other confinement checks judge by the folders watched now: a followed folder
// at its new path, and nothing once its watch has ended.
TEST(WatchedFolder, TheRecordOfWatchedFoldersFollowsTheWatcher) {
  TempDir dir;
  dir.mkdirs("r/a/w");
  dir.mkdirs("z");
  auto record = std::make_shared<WatchedFolders>();
  auto [sink, changes] = make_change_channel();
  test::EventLog log(std::move(changes));
  auto made = make_inotify_watcher(std::move(sink));
  auto watcher = record_watched_folders(std::move(std::get<std::unique_ptr<Watcher>>(made)), record);
  ASSERT_TRUE(static_cast<bool>(watcher->watch(dir / "r/a/w", RecursiveMode::Recursive)));
  ASSERT_TRUE(static_cast<bool>(watcher->watch(dir / "z", RecursiveMode::Recursive)));
  const auto seen = [&](const std::string& line) {
    return log.wait_for([&](const std::vector<ChangeItem>& items) {
      for (const auto& item : items) {
        if (test::describe_item(item, dir.path()) == line) return true;
      }
      return false;
    }, std::chrono::seconds(10));
  };
  const auto paths = [&] {
    std::vector<fs::path> out;
    for (const auto& folder : record->list()) out.push_back(folder.path);
    return out;
  };

  fs::rename(dir / "r/a", dir / "r/b");
  ASSERT_TRUE(seen("error Generic(the watched folder moved to r/b/w) about [\"r/a/w\"]"));
  EXPECT_EQ(paths(), (std::vector<fs::path>{dir / "r/b/w", dir / "z"}));
  EXPECT_EQ(locate_reveal_path(dir / "r/b/w", record->list()).place, RevealPlace::Inside);

  // Deleted, then a folder of the same name made again: it was never watched.
  fs::remove_all(dir / "r/b/w");
  ASSERT_TRUE(seen("error Generic(the watched folder was deleted) about [\"r/b/w\"]"));
  dir.mkdirs("r/b/w");
  EXPECT_EQ(paths(), std::vector<fs::path>{dir / "z"});
  EXPECT_EQ(locate_reveal_path(dir / "r/b/w", record->list()).place, RevealPlace::Outside);
  watcher.reset();
}

// A folder above renamed again and again faster than the watcher reads: each later rename is
// already queued when the earlier one's path is found empty, so the watch follows to the end.
TEST(WatchedFolder, FollowsAFolderAboveRenamedManyTimesInARow) {
  TempDir dir;
  dir.mkdirs("top0/w");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "top0/w", RecursiveMode::Recursive)));
  constexpr int kRenames = 200;
  for (int i = 0; i < kRenames; ++i) {
    fs::rename(dir / ("top" + std::to_string(i)), dir / ("top" + std::to_string(i + 1)));
  }
  const std::string last = "top" + std::to_string(kRenames);
  touch(dir / last / "w" / kFence);
  ASSERT_TRUE(rig.wait_for_line("create " + last + "/w/" + kFence, dir.path())) << "the fence never arrived";
  for (const auto& line : test::describe_items(rig.log->items(), dir.path())) {
    EXPECT_EQ(line.find("moved away"), std::string::npos) << line;
    EXPECT_NE(line, "remove top0/w");
  }
}

}  // namespace
}  // namespace tallowby
