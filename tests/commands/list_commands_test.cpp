// The change list's host commands on the real file system: the atomic save (also when the
// folder is read-only or the disk is full), where a path to reveal lies, and the commands as
// the shell calls them.
#include "commands/list_commands.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <climits>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/recording_call.hpp"
#include "support/scripted_watcher.hpp"
#include "support/temp_dir.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::answered;
using test::make_call;
using test::refused;
using test::TempDir;
using test::wait_outcome;

// Reads the whole file in binary mode, so a BOM, CRLF endings and embedded NUL bytes come back
// exactly as written.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sorted so comparisons do not depend on directory order; any temporary or partial file a save
// leaves behind shows up here as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the permission bits plus setuid, setgid and sticky (07777) and drops the file-type bits,
// so a regular file made under umask 022 reads as 0644.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs `body` in a child process and gives what it printed; the child's own failures stay there.
std::string in_child(const std::function<std::string()>& body) {
  // The child keeps the write end of the pipe and the parent the read end; the text the body
  // returns is the only thing that crosses back.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::string("FAIL: pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The body runs in the forked copy, so privilege drops and namespace changes it makes never
    // reach the test process.
    const std::string out = body();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  // The parent closed its own write end above, so this loop reaches end of file once the child has
  // written and exited.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// ---- save_text_file ----

TEST(SaveTextFile, WritesNewAndReplacesOldKeepingPermissionsAndLeavesNothingBehind) {
  TempDir dir;
  // A BOM, CRLF line ends, Chinese text and a quoted comma: the save must store these bytes
  // untouched.
  const std::string text = "\xEF\xBB\xBFtime,type,path\r\n2024/01/02 03:04:05,创建文件/文件夹,\"/w/a,b\"\r\n";

  const auto fresh = dir / "new.csv";
  EXPECT_EQ(save_text_file(fresh, text), "");
  EXPECT_EQ(read(fresh), text);
  // The umask can only be read by setting it, so it is set to 0 and put straight back; a new file
  // then gets 0666 without the masked bits, e.g. 0644 under umask 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(fresh), 0666 & ~mask);

  // The old content is longer than the new, so any tail left over from it would show in the read
  // below.
  const auto old = dir.write("old.csv", "the old content that is longer than the new");
  // 0640 on a file that already exists must survive the replacement rather than fall back to the
  // umask default.
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(save_text_file(old, "new"), "");
  EXPECT_EQ(read(old), "new");
  EXPECT_EQ(mode_of(old), 0640u);

  // An empty text still creates an empty file and is not reported as an error.
  EXPECT_EQ(save_text_file(dir / "empty.jsonl", ""), "");
  EXPECT_EQ(read(dir / "empty.jsonl"), "");
  // Exactly the three targets remain, so no temporary file from any save is left in the folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty.jsonl", "new.csv", "old.csv"}));
}

TEST(SaveTextFile, RefusesWhatItCannotWriteAndChangesNothing) {
  TempDir dir;
  dir.mkdirs("folder");
  dir.write("kept", "kept");
  struct Case {
    const char* name;
    fs::path path;
    const char* error;
  };
  // Each case is refused before anything is written; dir.path() / "" ends in a separator and so
  // has an empty file name, and the last case carries the system's error text after a fixed
  // prefix.
  const Case cases[] = {
      {"relative", "out.csv", "not an absolute path"},
      {"a folder", dir / "folder", "not a regular file"},
      {"no file name", dir.path() / "", "not a file name"},
      {"missing folder", dir / "nowhere" / "out.csv", "cannot create the file: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_text_file(c.path, "text"), c.error) << c.name;
  }
  // Nothing was created in the temporary root or in the folder, and the kept file is untouched.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "kept"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(SaveTextFile, ReadOnlyFolderKeepsTheOldFile) {
  TempDir dir;
  const auto folder = dir.mkdirs("ro");
  const auto target = dir.write("ro/out.csv", "old");
  // The parent is made traversable by group and others, so the unprivileged user in the child can
  // still reach ro.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // ro keeps read and execute but loses write for everyone, so no new entry can be created in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::group_exec);
  // The superuser writes through permissions: try as an ordinary user then.
  const std::string error = in_child([&] {
    // setgid comes before setuid because once the user id is dropped the process may no longer
    // change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("cannot drop privileges");
    return save_text_file(target, "new");
  });
  // The save fails when creating its file in the folder, so the old content and the single entry
  // stay as they were.
  EXPECT_EQ(error, "cannot create the file: Permission denied");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.csv"}));
}

TEST(SaveTextFile, FullDiskKeepsTheOldFileAndLeavesNoPart) {
  TempDir dir;
  const auto mount_point = dir.mkdirs("small");
  // A private mount namespace (inside a user namespace when not the superuser), so the tiny
  // file system is seen by the child alone and goes with it.
  const std::string report = in_child([&]() -> std::string {
    // Read before unsharing: inside a new user namespace the ids appear as the overflow id until
    // the maps below are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
      // A new user namespace gives the child the capability to mount inside its own mount
      // namespace without being the superuser.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("SKIP: no user namespace: ") + std::strerror(errno);
      auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY);
        if (fd < 0) return;
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
      };
      // The kernel lets an unprivileged process write gid_map only after setgroups has been
      // denied.
      put("/proc/self/setgroups", "deny");
      // Maps the outside user to root inside the namespace as a range of one id, e.g. "0 1000 1"
      // for user 1000.
      put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("SKIP: no mount namespace: ") + std::strerror(errno);
    }
    // Recursive private propagation keeps the tmpfs mount below from spreading back into the
    // parent's mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("SKIP: cannot make mounts private: ") + std::strerror(errno);
    }
    // A 64 KiB tmpfs laid over the empty folder, small enough to fill quickly.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("SKIP: cannot mount a tmpfs: ") + std::strerror(errno);
    }
    // The old content is written before the disk is filled, so it sits on the full file system
    // that the save must keep it on.
    const auto target = mount_point / "out.csv";
    { std::ofstream(target, std::ios::binary) << "old"; }
    // Fill what is left, so the next write finds no room.
    {
      const int fd = ::open((mount_point / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
      const std::string block(4096, 'x');
      // Loops until write stops making progress; a short write into the last partial block still
      // counts, so the file system ends full.
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    // 256 KiB is four times the whole file system, so the save cannot fit however it writes.
    const std::string error = save_text_file(target, std::string(256 * 1024, 'n'));
    // The child reports the error, the old content and the entries as text, since only the child
    // can see this mount.
    std::string out = "error=" + error + "\nold=" + read(target) + "\nfiles=";
    for (const auto& name : names_in(mount_point)) out += name + " ";
    return out;
  });
  // A system without user namespaces or tmpfs permission reports SKIP, which becomes a skipped
  // test rather than a failure.
  if (report.starts_with("SKIP: ")) GTEST_SKIP() << report.substr(6);
  // Only the filler and the untouched target remain: the save reports the no-space error and
  // leaves no partial file.
  EXPECT_EQ(report, "error=cannot write: No space left on device\nold=old\nfiles=filler out.csv ");
}

// ---- where a path to reveal lies ----

TEST(LocateRevealPath, JudgesByRealPaths) {
  TempDir dir;
  const auto watched = dir.mkdirs("w");
  dir.mkdirs("w/sub");
  dir.write("w/sub/a b.txt");
  dir.mkdirs("w2");
  dir.write("w2/x");
  dir.mkdirs("outside");
  dir.write("outside/secret");
  // to-outside lies inside w but leads out of it, link-to-secret is a file link inside w to a file
  // outside, and alias is a link outside w to w itself.
  fs::create_directory_symlink(dir / "outside", dir / "w/to-outside");
  fs::create_symlink(dir / "outside/secret", dir / "w/link-to-secret");
  fs::create_directory_symlink(dir / "w", dir / "alias");
  // The only watched folder is w; w2 shares its name as a prefix.
  const std::vector<WatchedFolder> folders{*WatchedFolder::at(watched)};

  struct Case {
    const char* name;
    fs::path path;
    RevealPlace place;
    fs::path shown;
  };
  // A link inside w is shown as the link's own path, while a path through alias or with dot-dots
  // is shown resolved under w; containment is by path components, so w2 counts as outside.
  const Case cases[] = {
      {"a file inside", dir / "w/sub/a b.txt", RevealPlace::Inside, dir / "w/sub/a b.txt"},
      {"the folder itself", watched, RevealPlace::Inside, watched},
      {"a link inside, shown as the link", dir / "w/link-to-secret", RevealPlace::Inside, dir / "w/link-to-secret"},
      {"through a link in the folder", dir / "alias/sub/a b.txt", RevealPlace::Inside, dir / "w/sub/a b.txt"},
      {"dot-dot out of it", dir / "w/../outside/secret", RevealPlace::Outside, {}},
      {"dot-dot within it", dir / "w/sub/../sub/a b.txt", RevealPlace::Inside, dir / "w/sub/a b.txt"},
      {"through a folder link out of it", dir / "w/to-outside/secret", RevealPlace::Outside, {}},
      {"a sibling with the same prefix", dir / "w2/x", RevealPlace::Outside, {}},
      {"elsewhere", "/etc/passwd", RevealPlace::Outside, {}},
      {"relative", "w/sub/a b.txt", RevealPlace::Outside, {}},
      {"gone", dir / "w/sub/gone.txt", RevealPlace::Missing, {}},
      {"gone with its folder", dir / "w/gone/deeper.txt", RevealPlace::Missing, {}},
      {"gone, outside", dir / "outside/gone/x", RevealPlace::Outside, {}},
  };
  // A missing path is Missing only when the nearest part that exists lies inside w, as gone with
  // its folder shows; under outside it stays Outside, and every result that is not Inside shows an
  // empty path.
  for (const auto& c : cases) {
    const auto got = locate_reveal_path(c.path, folders);
    EXPECT_EQ(got.place, c.place) << c.name;
    EXPECT_EQ(got.path, c.shown) << c.name;
  }
  // With no watched folders, even a real file under w is outside.
  EXPECT_EQ(locate_reveal_path(dir / "w/sub/a b.txt", {}).place, RevealPlace::Outside);
}

// ---- the commands as the shell calls them ----

struct FakeDesktop {
  std::mutex mutex;
  std::vector<std::string> suggested;
  std::vector<fs::path> revealed;
  std::string pick = "";
  std::string reveal_error = "";

  // The first action stands in for the save dialog and answers with pick, an empty pick being a
  // cancelled dialog; the second stands in for revealing a path and answers with reveal_error,
  // empty meaning success.
  DesktopActions actions() {
    return DesktopActions{
        [this](const std::string& name, std::function<void(std::string)> done) {
          std::string picked;
          {
            // The lock covers only the recording and the read of the settings, and it is released
            // before done runs, so done may call back into the desktop without deadlock.
            const std::lock_guard lock(mutex);
            suggested.push_back(name);
            picked = pick;
          }
          done(picked);
        },
        [this](const fs::path& path, std::function<void(std::string)> done) {
          std::string error;
          {
            const std::lock_guard lock(mutex);
            revealed.push_back(path);
            error = reveal_error;
          }
          done(error);
        }};
  }
};

// Fails the test if the commands do not take the call, then blocks until the call is answered or
// refused.
test::CallOutcome call(ListCommands& commands, std::string name, const nlohmann::json& args) {
  auto pending = make_call(std::move(name), args.dump());
  EXPECT_TRUE(commands.dispatch(pending.call));
  return wait_outcome(pending.outcome);
}

const std::string kOk = R"({"code":0,"data":"","msg":""})";
// A failure answer: code 101 with an empty-string data field and the message, as the page receives
// it.
std::string failed(const std::string& msg) { return nlohmann::json{{"code", 101}, {"data", ""}, {"msg", msg}}.dump(); }

TEST(ListCommands, SavesOnlyWhereTheDialogPicked) {
  TempDir dir;
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  const auto target = dir / "导出.csv";

  // Before any dialog has picked a path, the save is refused as an argument error and creates
  // nothing.
  EXPECT_EQ(call(commands, "save_text_file", {{"path", target.string()}, {"text", "x"}}),
            refused("invalid args `path` for command `save_text_file`: not a path chosen in the save dialog"));
  EXPECT_FALSE(fs::exists(target));

  desktop.pick = "";
  // An empty pick is the cancelled dialog: the answer is ok with an empty data string.
  EXPECT_EQ(call(commands, "pick_save_path", {{"suggested_name", "../../etc/out.csv"}}), answered(kOk));
  desktop.pick = target.string();
  EXPECT_EQ(call(commands, "pick_save_path", {{"suggested_name", "out.csv"}}),
            answered(nlohmann::json{{"code", 0}, {"data", target.string()}, {"msg", ""}}.dump()));
  EXPECT_EQ(desktop.suggested, (std::vector<std::string>{"out.csv", "out.csv"}));

  EXPECT_EQ(call(commands, "save_text_file", {{"path", target.string()}, {"text", "时间,类型\r\n"}}), answered(kOk));
  EXPECT_EQ(read(target), "时间,类型\r\n");

  // Writing fails after the pick: the reason reaches the page.
  fs::remove(target);
  // The path still matches the pick, so the write is attempted, and its error comes back as an
  // answered failure rather than a refusal.
  fs::create_directory(target);
  EXPECT_EQ(call(commands, "save_text_file", {{"path", target.string()}, {"text", "x"}}),
            answered(failed("save failed: not a regular file")));
}

TEST(ListCommands, RefusesBadArguments) {
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  struct Case {
    const char* name;
    const char* args;
    const char* refusal;
  };
  // Argument errors are refusals naming the key and the command; path is checked before text, so a
  // record that cannot be read at all is reported against path.
  const Case cases[] = {
      {"save_text_file", R"({"path":"/tmp/x"})", "invalid args `text` for command `save_text_file`: missing"},
      {"save_text_file", R"({"path":3,"text":""})", "invalid args `path` for command `save_text_file`: a JSON number, not a string"},
      {"save_text_file", R"({"path":"rel.csv","text":""})", "invalid args `path` for command `save_text_file`: not an absolute path"},
      {"save_text_file", "[", "invalid args `path` for command `save_text_file`: the argument record is not valid JSON"},
      {"reveal_path", "{}", "invalid args `path` for command `reveal_path`: missing"},
      {"pick_save_path", "[]", "invalid args `suggested_name` for command `pick_save_path`: the argument record is not an object"},
  };
  for (const auto& c : cases) {
    auto pending = make_call(c.name, c.args);
    ASSERT_TRUE(commands.dispatch(pending.call));
    EXPECT_EQ(wait_outcome(pending.outcome), refused(c.refusal)) << c.name << " " << c.args;
  }
  // A command this set does not handle is not taken: dispatch returns false and the call is left
  // for another handler.
  auto other = make_call("watch_folder", "{}");
  EXPECT_FALSE(commands.dispatch(other.call));
  EXPECT_NE(other.call, nullptr);
}

// The bridge sends long texts beside the JSON record: they count as the record's own keys.
TEST(ListCommands, TextsSentBesideTheRecordAreItsKeys) {
  TempDir dir;
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  const auto target = dir / "导出.csv";
  desktop.pick = target.string();
  ASSERT_EQ(call(commands, "pick_save_path", {{"suggested_name", "out.csv"}}).refused, false);

  std::string text = "\xEF\xBB\xBFtime,type,path\r\n";
  // Over a megabyte of CSV with doubled quotes and a backslash, about 59 bytes a line for 20000
  // lines.
  for (int i = 0; i < 20000; ++i) text += "2024/01/02 03:04:05,创建文件/文件夹,\"/w/a \"\"q\"\"\\b\"\r\n";
  // The explicit length of 9 keeps the NUL and what follows it, which a plain literal would cut
  // off.
  text += std::string("nul:\0:end", 9);
  struct Case {
    const char* name;
    std::string args;
    std::vector<DetachedArg> detached;
    test::CallOutcome outcome;
    std::string written;  // what the file holds afterwards
  };
  const std::string path_json = nlohmann::json{{"path", target.string()}}.dump();
  // Cases run in order and share the file: after the second case writes short, every refused case
  // must leave short there. Detached keys join the record's keys, but a record that is not an
  // object is refused even when every key is detached, and a detached path must still be the
  // picked one.
  const Case cases[] = {
      {"the text beside the record", path_json, {{"text", text}}, answered(kOk), text},
      {"both beside the record", "{}", {{"path", target.string()}, {"text", "short"}}, answered(kOk), "short"},
      {"a record that is not an object keeps its refusal", "[]", {{"path", target.string()}, {"text", "x"}},
       refused("invalid args `path` for command `save_text_file`: the argument record is not an object"), "short"},
      {"the text still required", path_json, {{"other", "x"}},
       refused("invalid args `text` for command `save_text_file`: missing"), "short"},
      {"a path beside the record still only where the dialog picked", R"({"text":"x"})", {{"path", (dir / "other.csv").string()}},
       refused("invalid args `path` for command `save_text_file`: not a path chosen in the save dialog"), "short"},
  };
  for (const auto& c : cases) {
    auto pending = make_call("save_text_file", c.args, c.detached);
    ASSERT_TRUE(commands.dispatch(pending.call));
    EXPECT_EQ(wait_outcome(pending.outcome), c.outcome) << c.name;
    EXPECT_EQ(read(target), c.written) << c.name;
  }
  // The refused detached path created nothing.
  EXPECT_FALSE(fs::exists(dir / "other.csv"));
}

TEST(ListCommands, RevealsOnlyInsideTheWatchedFolder) {
  TempDir dir;
  dir.mkdirs("w");
  const auto file = dir.write("w/报告 1.txt");
  dir.write("secret");
  auto watched = std::make_shared<WatchedFolders>();
  FakeDesktop desktop;
  ListCommands commands(watched, desktop.actions());
  // The record follows the watcher's successes only.
  const auto watcher = record_watched_folders(std::make_unique<test::ScriptedWatcher>(std::set<std::string>{(dir / "bad").string()}), watched);
  // The trailing slash is dropped: the record holds w, as the list check below shows.
  ASSERT_TRUE(watcher->watch(dir / "w/", RecursiveMode::Recursive));
  // A watch the inner watcher refuses adds nothing to the record.
  EXPECT_FALSE(watcher->watch(dir / "bad", RecursiveMode::Recursive));
  EXPECT_EQ(watched->list(), std::vector<WatchedFolder>{*WatchedFolder::at(dir / "w")});

  EXPECT_EQ(call(commands, "reveal_path", {{"path", file.string()}}), answered(kOk));
  // Both the plain outside path and the dot-dot path resolve outside w and are answered with a
  // failure, not refused.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", (dir / "secret").string()}}), answered(failed("not inside the watched folder")));
  EXPECT_EQ(call(commands, "reveal_path", {{"path", (dir / "w/../secret").string()}}), answered(failed("not inside the watched folder")));
  // A missing path under w is reported as not existing rather than as outside.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", (dir / "w/gone").string()}}), answered(failed("file not existing")));
  desktop.reveal_error = "no file manager answered";
  // The desktop's own error is passed on after a fixed prefix.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", file.string()}}), answered(failed("reveal failed: no file manager answered")));
  // Only the two inside paths reached the desktop; the failed checks never called it.
  EXPECT_EQ(desktop.revealed, (std::vector<fs::path>{file, file}));

  // Once the watch ends nothing in the folder may be revealed.
  ASSERT_TRUE(watcher->unwatch(dir / "w"));
  EXPECT_EQ(call(commands, "reveal_path", {{"path", file.string()}}), answered(failed("not inside the watched folder")));
  // The count stays at two: after unwatch, the path is rejected before the desktop is called.
  EXPECT_EQ(desktop.revealed.size(), 2u);
}

// The record sits between the commands and the real watcher: everything else must still reach it.
TEST(ListCommands, TheWatchRecordPassesEveryCallOn) {
  auto scripted = std::make_unique<test::ScriptedWatcher>();
  const test::ScriptedWatcher* inner = scripted.get();
  const auto watcher = record_watched_folders(std::move(scripted), std::make_shared<WatchedFolders>());
  ASSERT_TRUE(watcher->watch("/w", RecursiveMode::Recursive));
  // parse returns a variant; std::get takes the parsed patterns and would throw if parsing had
  // failed.
  watcher->set_ignore_patterns(std::make_shared<const IgnorePatterns>(std::get<IgnorePatterns>(IgnorePatterns::parse({"build/"}))));
  ASSERT_TRUE(watcher->unwatch("/w"));
  using Call = test::ScriptedWatcher::Call;
  // The inner watcher saw all three calls, in order.
  EXPECT_EQ(inner->calls(), (std::vector<Call>{{"watch", "/w"}, {"ignore", "build/"}, {"unwatch", "/w"}}));
}

// A folder picked in the dialog and then swapped for a link to another: the save must not
// follow the link, whatever the path's text still says.
TEST(ListCommands, SavesOnlyIntoTheFolderTheDialogPicked) {
  TempDir dir;
  dir.mkdirs("D");
  dir.mkdirs("elsewhere");
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  // The dialog picks D/export.csv while D is still the real folder.
  const auto target = dir / "D/export.csv";
  desktop.pick = target.string();
  ASSERT_EQ(call(commands, "pick_save_path", {{"suggested_name", "export.csv"}}).refused, false);

  struct Case {
    const char* name;
    std::function<void()> change;  // done to D after the dialog
  };
  // Cases run in order: the first leaves D as a link and D-old as the original, and the second
  // removes that link and makes a fresh, empty D.
  const Case cases[] = {
      {"D replaced by a link to another folder",
       [&] {
         fs::rename(dir / "D", dir / "D-old");
         fs::create_directory_symlink(dir / "elsewhere", dir / "D");
       }},
      {"D replaced by another folder of that name", [&] {
         fs::remove(dir / "D");
         fs::create_directory(dir / "D");
       }},
  };
  for (const auto& c : cases) {
    c.change();
    // The path text is the picked one both times, yet the save is refused because D is no longer
    // the folder seen at pick time.
    EXPECT_EQ(call(commands, "save_text_file", {{"path", target.string()}, {"text", "secret"}}),
              answered(failed("save failed: the folder chosen in the save dialog has been replaced since")))
        << c.name;
    // Neither the link's target nor the new D received a file.
    EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(names_in(dir / "D"), std::vector<std::string>{}) << c.name;
  }
  // The folder the dialog saw, moved back, takes the save.
  fs::remove(dir / "D");
  // Renaming keeps the folder itself, so the original D, back under its name, is accepted.
  fs::rename(dir / "D-old", dir / "D");
  EXPECT_EQ(call(commands, "save_text_file", {{"path", target.string()}, {"text", "kept"}}), answered(kOk));
  EXPECT_EQ(read(target), "kept");
}

TEST(ListCommands, RevealsNothingThroughAWatchedFolderReplacedByALink) {
  TempDir dir;
  dir.mkdirs("w");
  dir.write("w/a.txt");
  dir.mkdirs("other");
  dir.write("other/a.txt");
  auto watched = std::make_shared<WatchedFolders>();
  FakeDesktop desktop;
  ListCommands commands(watched, desktop.actions());
  const auto watcher = record_watched_folders(std::make_unique<test::ScriptedWatcher>(), watched);
  ASSERT_TRUE(watcher->watch(dir / "w", RecursiveMode::Recursive));
  // This first reveal, inside the real w, is the only one that reaches the desktop.
  ASSERT_EQ(call(commands, "reveal_path", {{"path", (dir / "w/a.txt").string()}}), answered(kOk));

  // The watched folder is deleted: what was in it is gone.
  fs::remove_all(dir / "w");
  EXPECT_EQ(call(commands, "reveal_path", {{"path", (dir / "w/a.txt").string()}}), answered(failed("file not existing")));
  // A link to another folder takes its name: that folder was never watched.
  fs::create_directory_symlink(dir / "other", dir / "w");
  // The link now at w's path is not the folder the watch recorded, so both a file reached through
  // it and the link itself are outside.
  EXPECT_EQ(call(commands, "reveal_path", {{"path", (dir / "w/a.txt").string()}}),
            answered(failed("not inside the watched folder")));
  EXPECT_EQ(call(commands, "reveal_path", {{"path", (dir / "w").string()}}), answered(failed("not inside the watched folder")));
  EXPECT_EQ(desktop.revealed, (std::vector<fs::path>{dir / "w/a.txt"}));
}

// A desktop whose dialog stays open until the test answers it.
struct HeldDialog {
  std::mutex mutex;
  std::vector<std::function<void(std::string)>> open;
  DesktopActions actions() {
    // Each dialog is held open by keeping its done callback, and nothing is answered until the
    // test calls it; the reveal action is left empty because these tests never reveal.
    return DesktopActions{[this](const std::string&, std::function<void(std::string)> done) {
                            const std::lock_guard lock(mutex);
                            open.push_back(std::move(done));
                          },
                          {}};
  }
};

TEST(ListCommands, OpensOneSaveDialogAtATime) {
  TempDir dir;
  HeldDialog desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  auto first = make_call("pick_save_path", R"({"suggested_name":"a.csv"})");
  ASSERT_TRUE(commands.dispatch(first.call));
  const std::string cancelled = nlohmann::json{{"code", 0}, {"data", ""}, {"msg", ""}}.dump();
  // While the first dialog is open, twenty further picks each get the cancelled answer at once and
  // open no dialog.
  for (int i = 0; i < 20; ++i) {
    // Answered at once, as a cancelled dialog is.
    EXPECT_EQ(call(commands, "pick_save_path", {{"suggested_name", "b.csv"}}), answered(cancelled));
  }
  ASSERT_EQ(desktop.open.size(), 1u);
  // A zero wait times out: the first call is still unanswered while its dialog is held.
  EXPECT_EQ(first.outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  const auto target = (dir / "a.csv").string();
  // Answering the held dialog completes the first call with the picked path.
  desktop.open[0](target);
  EXPECT_EQ(wait_outcome(first.outcome), answered(nlohmann::json{{"code", 0}, {"data", target}, {"msg", ""}}.dump()));
  // Once it is answered the next call opens a dialog again.
  auto next = make_call("pick_save_path", R"({"suggested_name":"c.csv"})");
  ASSERT_TRUE(commands.dispatch(next.call));
  ASSERT_EQ(desktop.open.size(), 2u);
  // An empty answer from the second dialog is a cancel.
  desktop.open[1]("");
  EXPECT_EQ(wait_outcome(next.outcome), answered(cancelled));
}

TEST(ListCommands, RefusesPathsOverTheSystemsBound) {
  TempDir dir;
  FakeDesktop desktop;
  ListCommands commands(std::make_shared<WatchedFolders>(), desktop.actions());
  // at_bound is exactly PATH_MAX bytes and over_bound one byte more; with a PATH_MAX of 4096 that
  // is 4096 and 4097 bytes.
  const std::string at_bound = "/" + std::string(PATH_MAX - 1, 'a');
  const std::string over_bound = at_bound + "a";
  const std::string bound_text =
      "the path is " + std::to_string(PATH_MAX + 1) + " bytes, over its bound of " + std::to_string(PATH_MAX) + " bytes";
  struct Case {
    const char* command;
    const char* key;
    nlohmann::json args;
    test::CallOutcome outcome;
  };
  // A path at the bound passes the argument check and only then fails as outside; one byte more is
  // refused by every command, the suggested name included.
  const Case cases[] = {
      {"reveal_path", "path", {{"path", at_bound}}, answered(failed("not inside the watched folder"))},
      {"reveal_path", "path", {{"path", over_bound}}, refused("invalid args `path` for command `reveal_path`: " + bound_text)},
      {"save_text_file", "path", {{"path", over_bound}, {"text", "x"}},
       refused("invalid args `path` for command `save_text_file`: " + bound_text)},
      {"pick_save_path", "suggested_name", {{"suggested_name", over_bound}},
       refused("invalid args `suggested_name` for command `pick_save_path`: " + bound_text)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(commands, c.command, c.args), c.outcome) << c.command;
  // The over-long suggested name was refused before the dialog was ever opened.
  EXPECT_EQ(desktop.suggested.size(), 0u);
}

}  // namespace
}  // namespace tallowby
