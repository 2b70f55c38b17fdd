// Ignore patterns in the real inotify watcher: ignored folders cost no watch and report nothing,
// and new patterns take effect on a running watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "watch/watch_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::touch;
using test::WatchRig;

constexpr const char* kFence = "zz-fence";

SharedIgnorePatterns patterns(const std::vector<std::string>& lines) {
  return std::make_shared<const IgnorePatterns>(std::get<IgnorePatterns>(IgnorePatterns::parse(lines)));
}

std::size_t watches(Watcher& watcher) {
  EXPECT_TRUE(inotify_wait_settled(watcher, std::chrono::seconds(10)));
  return inotify_snapshot(watcher)->watches;
}

std::vector<std::string> watched_folders(Watcher& watcher, const fs::path& root) {
  std::vector<std::string> out;
  const auto snapshot = inotify_snapshot(watcher);
  for (const auto& folder : snapshot->trees.at(0).folders) {
    out.push_back(folder.lexically_relative(root).generic_string());
  }
  return out;
}

// Writes the fence and gives every line up to it, so "nothing else" is checked, not assumed.
std::vector<std::string> lines_until_fence(WatchRig& rig, const test::TempDir& dir, const std::string& folder) {
  static int fences = 0;
  const std::string name = kFence + std::to_string(++fences);
  touch(dir / folder / name);
  const std::string fence = "create " + folder + "/" + name;
  EXPECT_TRUE(rig.wait_for_line(fence, dir.path()));
  auto lines = test::describe_items(rig.log->take(), dir.path());
  EXPECT_EQ(lines.back(), fence);
  lines.pop_back();
  return lines;
}

class IgnoreWatch : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"w/src/a", "w/node_modules/pkg/lib/deep", "w/node_modules/other", "w/.git/objects/ab",
                          "w/build/out"}) {
      dir.mkdirs(d);
    }
    // What a folder moved into sight holds is then older than the watch, not news.
    test::wait_for_clock_tick();
  }
  test::TempDir dir;
  WatchRig rig;
};

TEST_F(IgnoreWatch, IgnoredFoldersGetNoWatchAndReportNothing) {
  rig.watcher->set_ignore_patterns(patterns(IgnorePatterns::default_lines()));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  // w, src, src/a, build, build/out: the seven folders of .git and node_modules cost nothing.
  EXPECT_EQ(watches(*rig.watcher), 5u);
  EXPECT_EQ(watched_folders(*rig.watcher, dir / "w"), (std::vector<std::string>{".", "build", "build/out", "src", "src/a"}));

  touch(dir / "w/node_modules/pkg/lib/x.js");
  touch(dir / "w/.git/HEAD");
  fs::create_directory(dir / "w/src/node_modules");  // a new ignored folder: neither reported nor watched
  touch(dir / "w/src/node_modules/y.js");
  touch(dir / "w/src/.git");  // a file: ".git/" ignores folders only
  touch(dir / "w/src/a/kept.txt");
  EXPECT_EQ(lines_until_fence(rig, dir, "w"), (std::vector<std::string>{"create w/src/.git", "create w/src/a/kept.txt"}));
  EXPECT_EQ(watches(*rig.watcher), 5u);
}

TEST_F(IgnoreWatch, MovesAcrossTheBoundaryReportOnlyTheVisibleSide) {
  rig.watcher->set_ignore_patterns(patterns(IgnorePatterns::default_lines()));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_EQ(watches(*rig.watcher), 5u);

  // Out of sight: reported gone, and its watch let go.
  fs::rename(dir / "w/src/a", dir / "w/node_modules/a");
  EXPECT_EQ(lines_until_fence(rig, dir, "w"), (std::vector<std::string>{"remove w/src/a"}));
  EXPECT_EQ(watches(*rig.watcher), 4u);

  // Into sight: reported made, watched with its subtree, and what happens in it is reported.
  fs::rename(dir / "w/node_modules/pkg", dir / "w/pkg");
  EXPECT_EQ(lines_until_fence(rig, dir, "w"), (std::vector<std::string>{"create w/pkg"}));
  EXPECT_EQ(watches(*rig.watcher), 7u);
  touch(dir / "w/pkg/lib/deep/new.js");
  EXPECT_EQ(lines_until_fence(rig, dir, "w"), (std::vector<std::string>{"create w/pkg/lib/deep/new.js"}));
}

TEST_F(IgnoreWatch, NewPatternsTakeEffectOnARunningWatch) {
  rig.watcher->set_ignore_patterns(patterns(IgnorePatterns::default_lines()));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_EQ(watches(*rig.watcher), 5u);

  // node_modules and .git come back into the watch, as they are: nothing is reported for them.
  rig.watcher->set_ignore_patterns(patterns({"build/", "*.tmp"}));
  EXPECT_EQ(watches(*rig.watcher), 11u);
  touch(dir / "w/node_modules/pkg/lib/deep/z.js");
  touch(dir / "w/build/out/o.bin");
  touch(dir / "w/src/scratch.tmp");
  EXPECT_EQ(lines_until_fence(rig, dir, "w"), (std::vector<std::string>{"create w/node_modules/pkg/lib/deep/z.js"}));

  // No patterns: everything is watched again.
  rig.watcher->set_ignore_patterns(nullptr);
  EXPECT_EQ(watches(*rig.watcher), 13u);
  touch(dir / "w/build/out/o2.bin");
  EXPECT_EQ(lines_until_fence(rig, dir, "w"), (std::vector<std::string>{"create w/build/out/o2.bin"}));
}

TEST_F(IgnoreWatch, PatternsAreRelativeToEachWatchedFolder) {
  rig.watcher->set_ignore_patterns(patterns({"/src/"}));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  // Anchored at w: w/src is ignored, but a watch of w/src itself sees its own content.
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w/src", RecursiveMode::Recursive)));
  touch(dir / "w/src/a/both.txt");
  EXPECT_EQ(lines_until_fence(rig, dir, "w/src"), (std::vector<std::string>{"create w/src/a/both.txt"}));
}

}  // namespace
}  // namespace tallowby
