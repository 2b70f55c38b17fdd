// The change list's host commands on Windows' file system: saves only where the dialog
// pointed and into the folder it saw, atomically; reveal only inside a folder watched now.
// The dialog and Explorer are the test's.
#include "commands/list_commands.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/recording_call.hpp"
#include "support/scripted_watcher.hpp"
#include "support/temp_dir.hpp"
#include "watch/path_text.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::answered;
using test::make_call;
using test::refused;
using test::TempDir;
using test::wait_outcome;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_to_text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

struct FakeDesktop {
  std::mutex mutex;
  std::string pick;
  std::vector<fs::path> revealed;

  DesktopActions actions() {
    return DesktopActions{[this](const std::string&, std::function<void(std::string)> done) {
                            std::string picked;
                            {
                              const std::lock_guard lock(mutex);
                              picked = pick;
                            }
                            done(picked);
                          },
                          [this](const fs::path& path, std::function<void(std::string)> done) {
                            {
                              const std::lock_guard lock(mutex);
                              revealed.push_back(path);
                            }
                            done("");
                          }};
  }
};

test::CallOutcome call(ListCommands& commands, std::string name, const nlohmann::json& args) {
  auto pending = make_call(std::move(name), args.dump());
  EXPECT_TRUE(commands.dispatch(pending.call));
  return wait_outcome(pending.outcome);
}

const std::string kOk = R"({"code":0,"data":"","msg":""})";
std::string failed(const std::string& msg) { return nlohmann::json{{"code", 101}, {"data", ""}, {"msg", msg}}.dump(); }

// Picks `target` in the test's dialog, as the page would.
void pick(ListCommands& commands, FakeDesktop& desktop, const fs::path& target) {
  desktop.pick = path_to_text(target);
  ASSERT_EQ(call(commands, "pick_save_path", {{"suggested_name", "x.csv"}}),
            answered(nlohmann::json{{"code", 0}, {"data", path_to_text(target)}, {"msg", ""}}.dump()));
}

TEST(WindowsListCommands, SavesAtomicallyOnlyWhereTheDialogPicked) {
  TempDir dir;
  dir.mkdirs("D");
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  // A name outside ASCII, so the path must survive the page's UTF-8 and Windows' UTF-16 unchanged
  // before it is compared with the picked path.
  const fs::path target = dir / "D" / fs::u8path("导出.csv");
  // The "\r\n" must come back byte for byte, and the 200,000 extra bytes make the save far larger
  // than a few characters.
  const std::string text = "时间,类型\r\n" + std::string(200'000, 'a');

  // Never picked, or only its folder, or another name beside it: refused, nothing written.
  for (const fs::path& other : {target, dir / "D", dir / "D/other.csv"}) {
    // These are refusals of the arguments, unlike the answered failures built by `failed`: a path
    // the dialog never returned is rejected whether it is the file, its folder or a sibling.
    EXPECT_EQ(call(commands, "save_text_file", {{"path", path_to_text(other)}, {"text", "x"}}),
              refused("invalid args `path` for command `save_text_file`: not a path chosen in the save dialog"))
        << other;
  }
  // Empty means nothing at all was made in D, not even a temporary file.
  EXPECT_EQ(names_in(dir / "D"), std::vector<std::string>{});

  pick(commands, desktop, target);
  // The same path is accepted only once the dialog has returned it.
  EXPECT_EQ(call(commands, "save_text_file", {{"path", path_to_text(target)}, {"text", text}}), answered(kOk));
  EXPECT_EQ(read(target), text);
  // Saved again over the old file: replaced whole, nothing left beside it.
  EXPECT_EQ(call(commands, "save_text_file", {{"path", path_to_text(target)}, {"text", "new"}}), answered(kOk));
  EXPECT_EQ(read(target), "new");
  // Only the final name remains, so whatever the replacement used on the way was removed.
  EXPECT_EQ(names_in(dir / "D"), std::vector<std::string>{"导出.csv"});

  // The path as the dialog spelled it, in forward slashes, is the same path.
  std::string slashed = path_to_text(target);
  // The path is the same one written with '/' instead of '\\', so the match is made on the path
  // rather than on the text.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_EQ(call(commands, "save_text_file", {{"path", slashed}, {"text", "slashed"}}), answered(kOk));
  EXPECT_EQ(read(target), "slashed");
}

TEST(WindowsListCommands, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  dir.mkdirs("D");
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  const fs::path target = dir / "D/out.csv";
  write(target, "old");
  pick(commands, desktop, target);

  // Each case sets up a reason the replacement must fail and returns the step that undoes it.
  struct Case {
    const char* name;
    std::function<std::function<void()>()> arrange;  // answers how to undo it
  };
  const Case cases[] = {
      {"the file is open elsewhere without sharing delete",
       [&]() -> std::function<void()> {
         // The handle shares reading only and not deleting, so the old file cannot be renamed over
         // or removed while the handle is open.
         const HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(held, INVALID_HANDLE_VALUE);
         return [held] { ::CloseHandle(held); };
       }},
  };
  for (const auto& c : cases) {
    const auto undo = c.arrange();
    const auto outcome = call(commands, "save_text_file", {{"path", path_to_text(target)}, {"text", "new"}});
    // The handle is closed before the file is read and before the next case, so neither sees the
    // file still held.
    undo();
    // A failed save is an answered failure (code 101) rather than a refusal of the arguments; only
    // the start of the message is checked.
    EXPECT_FALSE(outcome.refused) << c.name;
    EXPECT_NE(outcome.text.find("save failed: cannot replace the file: "), std::string::npos) << c.name << ": " << outcome.text;
    EXPECT_EQ(read(target), "old") << c.name;
    EXPECT_EQ(names_in(dir / "D"), std::vector<std::string>{"out.csv"}) << c.name;
  }

  // A folder where the file was: refused before anything is made.
  fs::remove(target);
  // A folder now carries the picked name, so the target exists but is not a regular file.
  fs::create_directory(target);
  EXPECT_EQ(call(commands, "save_text_file", {{"path", path_to_text(target)}, {"text", "x"}}),
            answered(failed("save failed: not a regular file")));
  EXPECT_EQ(names_in(dir / "D"), std::vector<std::string>{"out.csv"});
}

TEST(WindowsListCommands, SavesOnlyIntoTheFolderTheDialogSaw) {
  TempDir dir;
  dir.mkdirs("D");
  dir.mkdirs("elsewhere");
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  const fs::path target = dir / "D/export.csv";
  pick(commands, desktop, target);

  struct Case {
    const char* name;
    std::function<bool()> swap;  // done to D after the dialog; false when this system cannot
  };
  const Case cases[] = {
      {"D moved away and another folder put in its place",
       [&] {
         // D is kept as D-old so the end of the test can bring it back; the new D has the same
         // name but is another folder.
         fs::rename(dir / "D", dir / "D-old");
         fs::create_directory(dir / "D");
         return true;
       }},
      {"D replaced by a link to another folder",
       [&] {
         // This removes the empty D made by the first case; if the link cannot be made, D stays
         // absent and the case is not counted.
         fs::remove_all(dir / "D");
         std::error_code ec;
         fs::create_directory_symlink(dir / "elsewhere", dir / "D", ec);
         return !ec;
       }},
  };
  // Counts the cases this system could arrange; at least one must have run for the test to mean
  // anything.
  int swapped = 0;
  for (const auto& c : cases) {
    if (!c.swap()) continue;
    ++swapped;
    EXPECT_EQ(call(commands, "save_text_file", {{"path", path_to_text(target)}, {"text", "secret"}}),
              answered(failed(std::string("save failed: ") + kFolderReplaced)))
        << c.name;
    // The text must not reach the folder the link points to.
    EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{}) << c.name;
  }
  EXPECT_GE(swapped, 1);
  // The folder the dialog saw, moved back, takes the save.
  std::error_code ec;
  // Whatever now stands at D, a link or an empty folder, is removed with errors ignored, so that
  // the original can take its name again.
  fs::remove(dir / "D", ec);
  fs::rename(dir / "D-old", dir / "D");
  EXPECT_EQ(call(commands, "save_text_file", {{"path", path_to_text(target)}, {"text", "kept"}}), answered(kOk));
  EXPECT_EQ(read(target), "kept");
}

TEST(WindowsListCommands, RevealsOnlyInsideAFolderWatchedNow) {
  TempDir dir;
  dir.mkdirs("w/sub");
  dir.write("w/sub/a b.txt");
  dir.mkdirs("outside");
  dir.write("outside/o.txt");
  auto watched = std::make_shared<WatchedFolders>();
  FakeDesktop desktop;
  ListCommands commands(watched, desktop.actions());
  // Watching through this wrapper keeps the shared `watched` set current, and that set is what the
  // commands consult for reveal_path.
  const auto watcher = record_watched_folders(std::make_unique<test::ScriptedWatcher>(), watched);
  ASSERT_TRUE(watcher->watch(dir / "w", RecursiveMode::Recursive));

  // Both are answered failures (code 101) rather than refusals.
  const std::string outside = failed("not inside the watched folder");
  const std::string gone = failed("file not existing");
  struct Case {
    fs::path path;
    std::string reply;
  };
  const Case cases[] = {
      {dir / "w/sub/a b.txt", kOk},
      {dir / "W/SUB/A B.TXT", kOk},  // the same file in other letters
      {dir / "w/sub", kOk},
      {dir / "w/sub/../sub/a b.txt", kOk},
      {dir / "w/sub/missing.txt", gone},
      {dir / "w/../outside/o.txt", outside},
      {dir / "outside/o.txt", outside},
      {dir / "w-not/x", outside},
      {fs::path("relative\\a.txt"), outside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(commands, "reveal_path", {{"path", path_to_text(c.path)}}), answered(c.reply)) << c.path;
  }
  // Explorer is handed the entry where it really is.
  ASSERT_FALSE(desktop.revealed.empty());
  // `fs::equivalent` compares identity, so any spelling that names this same file passes.
  EXPECT_TRUE(fs::equivalent(desktop.revealed.front(), dir / "w/sub/a b.txt")) << desktop.revealed.front();
  // One entry for each of the four cases answered with kOk.
  EXPECT_EQ(desktop.revealed.size(), 4u);

  // The watched folder moved away and another of its name made: that one was never watched.
  fs::rename(dir / "w", dir / "w-old");
  // The moved folder is no longer found under the path that was watched, so its new path is
  // outside.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", path_to_text(dir / "w-old/sub/a b.txt")}}), answered(outside));
  // A path that no longer exists is answered as gone rather than outside.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", path_to_text(dir / "w/sub/a b.txt")}}), answered(gone));
  fs::create_directories(dir / "w/sub");
  write(dir / "w/sub/a b.txt", "");
  // A new folder at the watched path, holding a file of the same name, is still outside.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", path_to_text(dir / "w/sub/a b.txt")}}), answered(outside));
  // Once the watch ends nothing is inside.
  fs::remove_all(dir / "w");
  // The original folder, back under its watched name, is accepted again.
  fs::rename(dir / "w-old", dir / "w");
  EXPECT_EQ(call(commands, "reveal_path", {{"path", path_to_text(dir / "w/sub/a b.txt")}}), answered(kOk));
  ASSERT_TRUE(watcher->unwatch(dir / "w"));
  EXPECT_EQ(call(commands, "reveal_path", {{"path", path_to_text(dir / "w/sub/a b.txt")}}), answered(outside));
  // The four reveals from the table plus the one at the path restored above; every refused call
  // added none.
  EXPECT_EQ(desktop.revealed.size(), 5u);
}

}  // namespace
}  // namespace tallowby
