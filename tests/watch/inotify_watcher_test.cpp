/*
 * Runs the inotify watcher against real folders in a temporary directory, through a WatchRig that
 * holds the watcher and a log of its reports. Most cases are rows of a scenario table: build a
 * tree, watch some paths, act, then touch a fence file and compare every report line, in order, up
 * to and including the fence. The remaining tests use InotifyOptions hooks (before_read,
 * between_walk_slices, max_watches, walk_slice) to hold the reader, cap the number of watches, or
 * split re-listing into slices. Together they check overflow recovery, limit handling, and that
 * each entry is reported exactly once.
 */
#include "platform/watcher/inotify_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

#include "watch/watch_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::append;
using test::TempDir;
using test::touch;
using test::WatchRig;

// Reports arrive in order, so once the fence file's create line is logged, every earlier report is
// in the log too.
constexpr const char* kFence = "zz-fence";

// One row of the scenario table; name is shown through SCOPED_TRACE when the row fails.
struct Scenario {
  const char* name;
  std::function<void(const TempDir&)> before;  // the tree as it is when watching starts
  std::vector<std::string> watch;              // relative to the temp folder
  // act runs after all watches are in place; it receives the rig so it can unwatch or wait for a
  // line partway through.
  std::function<void(const TempDir&, WatchRig&)> act;
  std::vector<std::string> expected;           // every report, in order
  std::string fence_dir = "w";                 // a watched folder where a last file marks the end
};

// Built once as a function-local static; each lambda gets the TempDir and forms paths with d /
// "relative".
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"create", [](auto& d) { d.mkdirs("w"); }, {"w"}, [](auto& d, auto&) { touch(d / "w/a.txt"); },
       {"create w/a.txt"}},
      {"write", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { append(d / "w/a.txt"); }, {"modify w/a.txt"}},
      {"attribute change", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { fs::permissions(d / "w/a.txt", fs::perms::owner_read); }, {"modify w/a.txt"}},
      {"delete", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { fs::remove(d / "w/a.txt"); }, {"remove w/a.txt"}},
      {"rename in place", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { fs::rename(d / "w/a.txt", d / "w/b.txt"); }, {"from w/a.txt", "to w/b.txt"}},
      {"rename across subfolders", [](auto& d) { d.mkdirs("w/s1/deep"); d.mkdirs("w/s2"); d.write("w/s1/deep/a"); },
       {"w"}, [](auto& d, auto&) { fs::rename(d / "w/s1/deep/a", d / "w/s2/a"); },
       {"from w/s1/deep/a", "to w/s2/a"}},
      {"move in from outside", [](auto& d) { d.mkdirs("w"); d.mkdirs("out"); d.write("out/a"); }, {"w"},
       [](auto& d, auto&) { fs::rename(d / "out/a", d / "w/a"); }, {"create w/a"}},
      {"move out", [](auto& d) { d.mkdirs("w"); d.mkdirs("out"); d.write("w/a"); }, {"w"},
       [](auto& d, auto&) { fs::rename(d / "w/a", d / "out/a"); }, {"remove w/a"}},
      {"nested mkdir race",
       [](auto& d) { d.mkdirs("w"); }, {"w"},
       [](auto& d, auto&) {
         // The three folders appear faster than watches can be added to them, yet the expected
         // list wants each one and f reported once, parents first.
         fs::create_directories(d / "w/a/b/c");
         touch(d / "w/a/b/c/f");
       },
       {"create w/a", "create w/a/b", "create w/a/b/c", "create w/a/b/c/f"}},
      // What a folder brings along was not created here; what is made in it right after is, even
      // before its watch exists.
      {"folder moved in: its old content unlisted, new content reported",
       [](auto& d) {
         d.mkdirs("w");
         d.mkdirs("out/d/e");
         d.write("out/d/e/old");
         test::wait_for_clock_tick();  // born before the move, not in the same tick
       },
       {"w"},
       [](auto& d, auto&) {
         // Only the folder itself is reported; e/old came with it, and its timestamp is older than
         // the move thanks to the clock tick.
         fs::rename(d / "out/d", d / "w/d");
         touch(d / "w/d/e/new");
       },
       {"create w/d", "create w/d/e/new"}},
      {"folder renamed, then a change inside", [](auto& d) { d.mkdirs("w/d/sub"); }, {"w"},
       [](auto& d, auto&) {
         // The pair "from w/d", "to w/e" is followed by a create under the new name, so the watch
         // on sub follows the rename.
         fs::rename(d / "w/d", d / "w/e");
         touch(d / "w/e/sub/f");
       },
       {"from w/d", "to w/e", "create w/e/sub/f"}},
      {"folder moved out: nothing more from it",
       [](auto& d) { d.mkdirs("w/d/sub"); d.mkdirs("out"); }, {"w"},
       [](auto& d, auto&) {
         fs::rename(d / "w/d", d / "out/d");
         touch(d / "out/d/sub/f");
       },
       {"remove w/d"}},
      {"delete and recreate a folder while the old one is held open",
       [](auto& d) { d.mkdirs("w"); }, {"w"},
       [](auto& d, WatchRig& rig) {
         fs::create_directory(d / "w/d");
         const int held = ::open((d / "w/d").c_str(), O_RDONLY | O_DIRECTORY);
         fs::remove(d / "w/d");
         fs::create_directory(d / "w/d");
         ::close(held);  // the old folder's last reports arrive only now, after the new one's
         touch(d / "w/held-closed");
         // Waiting here lets the old folder's late reports be handled first, so w/d/f must then
         // come through the new folder's watch and be reported once.
         ASSERT_TRUE(rig.wait_for_line("create w/held-closed", d.path()));
         touch(d / "w/d/f");
       },
       {"create w/d", "remove w/d", "create w/d", "create w/held-closed", "create w/d/f"}},
      // A rename away from the watched file is its "moved from", a rename onto it its "moved to".
      {"single file: siblings and the parent's subtree are not reported",
       [](auto& d) { d.mkdirs("p/sub"); d.write("p/f"), d.write("p/g"), d.mkdirs("w"); }, {"p/f", "w"},
       [](auto& d, auto&) {
         // p/f is watched alone next to w; edits to its sibling g, the subfolder and a new file in
         // p must all stay unreported.
         append(d / "p/g");
         touch(d / "p/sub/x");
         touch(d / "p/new");
         append(d / "p/f");
         // Renaming away and back yields "from p/f" then "to p/f", as the comment above the row
         // describes.
         fs::rename(d / "p/f", d / "p/f2");
         fs::rename(d / "p/f2", d / "p/f");
       },
       {"modify p/f", "from p/f", "to p/f"}},
      {"watching the same folder twice reports each change once",
       [](auto& d) { d.mkdirs("w/s"); }, {"w", "w"}, [](auto& d, auto&) { touch(d / "w/s/x"); }, {"create w/s/x"}},
      {"nested subscriptions report an inner change twice",
       [](auto& d) { d.mkdirs("w/in"); }, {"w", "w/in"}, [](auto& d, auto&) { touch(d / "w/in/x"); },
       {"create w/in/x", "create w/in/x"}},
      {"unwatch twice, then nothing is reported",
       [](auto& d) { d.mkdirs("w"); d.mkdirs("u"); }, {"w", "u"},
       [](auto& d, WatchRig& rig) {
         Watcher& w = *rig.watcher;
         // Unwatching succeeds even when repeated, or for a path never watched; the empty expected
         // list shows u reports nothing afterwards.
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "u")));
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "u")));
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "never")));
         touch(d / "u/x");
       },
       {}},
      {"the watched folder deleted, recreated and unwatched",
       [](auto& d) { d.mkdirs("gone/sub"); d.write("gone/sub/f"), d.mkdirs("w"); }, {"gone", "w"},
       [](auto& d, WatchRig& rig) {
         Watcher& w = *rig.watcher;
         // Deleting a watched folder reports its entries child-first, then one error naming the
         // folder.
         fs::remove_all(d / "gone");
         // Reports still queued when a watch is cancelled are dropped with it, so wait first.
         ASSERT_TRUE(rig.wait_for_line("remove gone", d.path()));
         // The recreated folder and its file appear in no report, and unwatching the dead
         // subscription still succeeds.
         fs::create_directories(d / "gone/sub");
         touch(d / "gone/sub/again");
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "gone")));
       },
       {"remove gone/sub/f", "remove gone/sub", "remove gone", "error Generic(the watched folder was deleted) about [\"gone\"]"}},
      // It is the same folder under another name: its watch follows it.
      {"the watched folder renamed", [](auto& d) { d.mkdirs("m/sub"); d.mkdirs("w"); }, {"m", "w"},
       [](auto& d, auto&) {
         // The watch follows the renamed folder: an error names the new place, and later changes
         // are reported under "moved".
         fs::rename(d / "m", d / "moved");
         touch(d / "moved/sub/f");
       },
       {"error Generic(the watched folder moved to moved) about [\"m\"]", "create moved/sub/f"}},
      {"links are entries, never followed",
       [](auto& d) { d.mkdirs("w"); d.mkdirs("out"); }, {"w"},
       [](auto& d, auto&) {
         // Links are reported as created entries but never entered, so neither the loop back to w
         // nor the touch in out through to-out adds reports.
         fs::create_directory_symlink(d / "out", d / "w/to-out");
         fs::create_directory_symlink(d / "w", d / "w/loop");
         fs::create_directories(d / "w/new");
         fs::create_directory_symlink(d / "out", d / "w/new/inner-link");
         touch(d / "out/x");
       },
       {"create w/to-out", "create w/loop", "create w/new", "create w/new/inner-link"}},
      {"a name that is not UTF-8", [](auto& d) { d.mkdirs("w"); }, {"w"},
       [](auto& d, auto&) { touch(d / "w/bad\xff\xfe"); }, {"create w/bad\xff\xfe"}},
      {"a watch through a link reports under the link's path",
       [](auto& d) { d.mkdirs("real"); fs::create_directory_symlink(d / "real", d / "w"); }, {"w"},
       [](auto& d, auto&) { touch(d / "real/x"); }, {"create w/x"}},
  };
  // The table is returned by reference to the static, so scenarios are never copied.
  return all;
}

// Each scenario gets a fresh TempDir and WatchRig, so no watch or log line carries over to the
// next.
TEST(InotifyWatcher, Scenarios) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    WatchRig rig;
    s.before(dir);
    // Every path is watched recursively; a scenario that watches a path twice relies on this loop
    // calling watch once per entry.
    for (const auto& rel : s.watch) ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / rel, RecursiveMode::Recursive))) << rel;
    s.act(dir, rig);
    // Reports come in order, so once the fence arrives everything before it has too.
    touch(dir / s.fence_dir / kFence);
    const std::string fence = "create " + s.fence_dir + "/" + kFence;
    ASSERT_TRUE(rig.wait_for_line(fence, dir.path())) << "the fence never arrived";
    // The fence line is appended because the comparison covers every report, the fence included.
    auto expected = s.expected;
    expected.push_back(fence);
    EXPECT_EQ(test::describe_items(rig.log->items(), dir.path()), expected);
  }
}

// A write can only be a file's, so its report says so and classifying it needs no look at the
// disk; a change of attributes may be a folder's (or a link's to one) and says nothing.
TEST(InotifyWatcher, OnlyAWriteReportsItsEntryAsAFile) {
  // Only modified events are collected, paired with their content_written flag.
  TempDir dir;
  dir.mkdirs("w/sub");
  dir.write("w/a.txt");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  append(dir / "w/a.txt");
  fs::permissions(dir / "w/a.txt", fs::perms::owner_read);
  // Changing a folder's permissions should give a modify report with content_written false.
  fs::permissions(dir / "w/sub", fs::perms::owner_all);
  touch(dir / "w" / kFence);
  ASSERT_TRUE(rig.wait_for_line(std::string("create w/") + kFence, dir.path()));
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& item : rig.log->items()) {
    const auto* event = std::get_if<ChangeEvent>(&item);
    if (event != nullptr && event->kind == kinds::modified) {
      got.emplace_back(test::describe_item(item, dir.path()), event->content_written);
    }
  }
  // The append sets content_written; the two permission changes, on a file and on a folder, do
  // not.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"modify w/a.txt", true}, {"modify w/a.txt", false}, {"modify w/sub", false}};
  EXPECT_EQ(got, expected);
}

TEST(InotifyWatcher, RelativePathsResolveAgainstTheCurrentFolder) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  const auto before = fs::current_path();
  // The current folder is changed only for the watch call and restored right after, so the
  // relative path must be resolved when it is watched.
  fs::current_path(dir.path());
  const bool watched = static_cast<bool>(rig.watcher->watch("w/../w/", RecursiveMode::Recursive));
  fs::current_path(before);
  ASSERT_TRUE(watched);
  touch(dir / "w/x");
  // describe_items renders the path relative to dir, keeping the "w/../w" form the watch was
  // given.
  ASSERT_TRUE(rig.wait_for_line("create w/../w/x", dir.path()));
  // The reported path is absolute and keeps the name given, less the "." parts and separators.
  EXPECT_EQ(std::get<ChangeEvent>(rig.log->items().front()).paths.front(), dir / "w/../w/x");
}

// With max_watches at 3, big needs five watches (big, a, b, c, d) and is refused with
// MaxFilesWatch.
TEST(InotifyWatcher, WatchLimitLeavesNoHalfMadeSubscription) {
  TempDir dir;
  dir.mkdirs("big/a/b/c/d");
  dir.mkdirs("small/s/t");
  InotifyOptions capped;
  capped.max_watches = 3;
  WatchRig rig(std::move(capped));
  const auto refused = rig.watcher->watch(dir / "big", RecursiveMode::Recursive);
  ASSERT_FALSE(static_cast<bool>(refused));
  EXPECT_EQ(refused.error().kind, WatchErrorKind::MaxFilesWatch);
  // The refused tree released every watch it took: a tree of three still fits.
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "small", RecursiveMode::Recursive)));
  // The touch under big must not be reported; the expected log holds only the small tree's line.
  touch(dir / "big/a/x");
  touch(dir / "small/s/y");
  ASSERT_TRUE(rig.wait_for_line("create small/s/y", dir.path()));
  EXPECT_EQ(test::describe_items(rig.log->items(), dir.path()), std::vector<std::string>{"create small/s/y"});
}

// With a cap of 2, w and w/a take both watches; w/b is still reported as created, but it gets no
// watch of its own.
TEST(InotifyWatcher, AFailedRewatchKeepsTheEarlierSubscription) {
  TempDir dir;
  dir.mkdirs("w/a");
  InotifyOptions capped;
  capped.max_watches = 2;
  WatchRig rig(std::move(capped));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  dir.mkdirs("w/b");  // now three folders; its watch is refused at the limit
  ASSERT_TRUE(rig.wait_for_line("create w/b", dir.path()));
  EXPECT_FALSE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  touch(dir / "w/a/x");
  ASSERT_TRUE(rig.wait_for_line("create w/a/x", dir.path()));
}

TEST(InotifyWatcher, AnOverflowIsReportedOnceAndWatchingGoesOn) {
  std::promise<void> burst_written;
  std::shared_future<void> release = burst_written.get_future().share();
  std::atomic<bool> hold{false};
  InotifyOptions options;
  // The hook blocks the reader once, at the first read after hold is set, until the burst has been
  // written.
  options.before_read = [&] {
    if (hold.exchange(false)) release.wait();
  };
  WatchRig rig(std::move(options));
  TempDir dir;
  dir.mkdirs("w");
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));

  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 16384;
  limit_file >> limit;
  hold = true;  // the reader stops at its next wake-up, before reading anything
  // Writing 100 more files than the kernel's queue limit forces an overflow while the reader is
  // held.
  for (std::size_t i = 0; i < limit + 100; ++i) touch(dir / "w" / ("f" + std::to_string(i)));
  dir.mkdirs("w/made-while-lost");  // its report is lost; the overflow handling must still watch it
  burst_written.set_value();

  ASSERT_TRUE(rig.log->wait_for([](const auto& items) {
    return std::any_of(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  }));
  touch(dir / "w/made-while-lost/after");
  ASSERT_TRUE(rig.wait_for_line("create w/made-while-lost/after", dir.path()));
  const auto items = rig.log->items();
  const auto errors = std::count_if(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  // One overflow gives exactly one error, and its description contains "overflowed".
  EXPECT_EQ(errors, 1);
  EXPECT_THAT(describe(std::get<WatchError>(*std::find_if(items.begin(), items.end(), [](const ChangeItem& i) {
                return std::holds_alternative<WatchError>(i);
              }))),
              ::testing::HasSubstr("overflowed"));
}

// The re-listing after an overflow runs in slices, a big folder over several: a file made
// between two slices is reported once, by the kernel's report or by the listing, not by both.
TEST(InotifyWatcher, AFileMadeWhileAnOverflowIsReListedIsReportedOnce) {
  std::promise<void> burst_written;
  std::shared_future<void> release = burst_written.get_future().share();
  std::atomic<bool> hold{false};
  std::atomic<int> slices{0};
  TempDir dir;
  InotifyOptions options;
  // A one-microsecond slice splits the re-listing of w into many slices, and the hook makes a file
  // just before the second slice.
  options.walk_slice = std::chrono::microseconds(1);
  options.before_read = [&] {
    if (hold.exchange(false)) release.wait();
  };
  options.between_walk_slices = [&] {
    if (++slices == 2) touch(dir / "w/during");
  };
  WatchRig rig(std::move(options));
  dir.mkdirs("w");
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 16384;
  limit_file >> limit;
  hold = true;
  // 2000 files past the limit make w large enough to need several slices.
  for (std::size_t i = 0; i < limit + 2000; ++i) touch(dir / "w" / ("f" + std::to_string(i)));
  burst_written.set_value();
  touch(dir / "w/zz-after");
  // The longer timeouts allow for re-listing tens of thousands of entries.
  ASSERT_TRUE(rig.wait_for_line("create w/zz-after", dir.path(), std::chrono::seconds(60)));
  ASSERT_TRUE(inotify_wait_settled(*rig.watcher, std::chrono::seconds(60)));
  touch(dir / "w/zz-fence");
  ASSERT_TRUE(rig.wait_for_line("create w/zz-fence", dir.path(), std::chrono::seconds(60)));
  const auto lines = test::describe_items(rig.log->items(), dir.path());
  EXPECT_GE(slices.load(), 2) << "the folder was listed again in one piece";
  // w/during may be seen both by the kernel and by the listing; it must be reported once,
  // alongside exactly one overflow error.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "create w/during"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("error"); }), 1);
}

// Folders made in quick succession race their own watches; every entry must still be reported
// exactly once, in parent-before-child order.
TEST(InotifyWatcher, NestedFoldersMadeInABurstAreEachReportedOnce) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  std::vector<std::string> expected;
  // 100 trees t0 to t99, each with b/c/f; the expected list puts each tree's four lines
  // parent-first, with the trees in creation order.
  for (int i = 0; i < 100; ++i) {
    const std::string top = "w/t" + std::to_string(i);
    fs::create_directories(dir / top / "b/c");
    touch(dir / top / "b/c/f");
    for (const char* rel : {"", "/b", "/b/c", "/b/c/f"}) expected.push_back("create " + top + rel);
  }
  touch(dir / "w" / kFence);
  expected.push_back(std::string("create w/") + kFence);
  ASSERT_TRUE(rig.wait_for_line(expected.back(), dir.path()));
  // Comparing the whole log catches duplicates and missing entries as well as wrong order.
  EXPECT_EQ(test::describe_items(rig.log->items(), dir.path()), expected);
}

}  // namespace
}  // namespace tallowby
