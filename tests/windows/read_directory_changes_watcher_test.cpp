// The Windows watcher against the real file system: the scenarios of the Linux watcher, with
// what Windows reports for them, and what only this backend has (overflow, long and wide paths).
#include "platform/watcher/read_directory_changes_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>

#include "windows/windows_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::append;
using test::make_dir_link;
using test::rename_entry;
using test::TempDir;
using test::touch;
using test::WatchRig;

constexpr const char* kFence = "zz-fence";

// Pre-existing subfolders: Wine adds its own watches only for folders made after the read
// started, so changes below older folders never reach it.
constexpr const char* kWineOldSubfolders = "Wine does not report changes inside subfolders that existed before the watch";
constexpr const char* kNoSymlinks = "symbolic links that lead somewhere cannot be made here";


std::wstring win32_long(const fs::path& absolute) { return LR"(\\?\)" + absolute.native(); }

struct Scenario {
  const char* name;
  std::function<void(const TempDir&)> before;  // the tree as it is when watching starts
  std::vector<std::string> watch;              // relative to the temp folder
  std::function<void(const TempDir&, WatchRig&)> act;
  std::vector<std::string> expected;  // every report, in order
  // Reports Windows may add anywhere, any number of times: a folder's own modification when its
  // content changes, a new file's first write, a trailing error once a watched folder is gone.
  // A trailing '*' matches any rest of the line.
  std::vector<std::string> also_allowed = {};
  // Why the scenario cannot run here, or nothing; asked only once `before` has run.
  std::function<const char*(const TempDir&)> cannot_run = {};
  // Watched entries that get a last change marking the end of what they report: a new file in
  // a folder, one more write to a file.
  std::vector<std::string> fences = {"w"};
};

const char* under_wine(const char* reason) { return test::running_under_wine() ? reason : nullptr; }

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"create", [](auto& d) { d.mkdirs("w"); }, {"w"}, [](auto& d, auto&) { touch(d / "w/a.txt"); },
       {"create w/a.txt"}, {"modify w/a.txt"}},
      {"write", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { append(d / "w/a.txt"); }, {"modify w/a.txt"}},
      {"attribute change", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { ::SetFileAttributesW((d / "w/a.txt").c_str(), FILE_ATTRIBUTE_READONLY); },
       {"modify w/a.txt"}},
      {"delete", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { fs::remove(d / "w/a.txt"); }, {"remove w/a.txt"}, {"modify w/a.txt"}},
      {"rename in place", [](auto& d) { d.mkdirs("w"); d.write("w/a.txt"); }, {"w"},
       [](auto& d, auto&) { rename_entry(d / "w/a.txt", d / "w/b.txt"); }, {"from w/a.txt", "to w/b.txt"},
       {"modify w/b.txt"}},
      // Windows reports a move between folders as a removal and an addition.
      {"rename across subfolders", [](auto& d) { d.mkdirs("w/s1/deep"); d.mkdirs("w/s2"); d.write("w/s1/deep/a"); },
       {"w"}, [](auto& d, auto&) { rename_entry(d / "w/s1/deep/a", d / "w/s2/a"); },
       {"remove w/s1/deep/a", "create w/s2/a"}, {"modify w/s1/deep", "modify w/s2", "modify w/s2/a"},
       [](auto&) { return under_wine(kWineOldSubfolders); }},
      {"move in from outside", [](auto& d) { d.mkdirs("w"); d.mkdirs("out"); d.write("out/a"); }, {"w"},
       [](auto& d, auto&) { rename_entry(d / "out/a", d / "w/a"); }, {"create w/a"}, {"modify w/a"}},
      {"move out", [](auto& d) { d.mkdirs("w"); d.mkdirs("out"); d.write("w/a"); }, {"w"},
       [](auto& d, auto&) { rename_entry(d / "w/a", d / "out/a"); }, {"remove w/a"}},
      {"nested mkdir race", [](auto& d) { d.mkdirs("w"); }, {"w"},
       [](auto& d, auto&) {
         fs::create_directories(d / "w/a/b/c");
         touch(d / "w/a/b/c/f");
       },
       {"create w/a", "create w/a/b", "create w/a/b/c", "create w/a/b/c/f"},
       {"modify w/a", "modify w/a/b", "modify w/a/b/c", "modify w/a/b/c/f"}},
      {"folder moved in: its old content unlisted, new content reported",
       [](auto& d) {
         d.mkdirs("w");
         d.mkdirs("out/d/e");
         d.write("out/d/e/old");
       },
       {"w"},
       [](auto& d, auto&) {
         rename_entry(d / "out/d", d / "w/d");
         touch(d / "w/d/e/new");
       },
       {"create w/d", "create w/d/e/new"}, {"modify w/d", "modify w/d/e", "modify w/d/e/new"},
       [](auto&) { return under_wine("Wine does not watch inside a folder that arrived by a move"); }},
      {"folder renamed, then a change inside", [](auto& d) { d.mkdirs("w/d/sub"); }, {"w"},
       [](auto& d, auto&) {
         rename_entry(d / "w/d", d / "w/e");
         touch(d / "w/e/sub/f");
       },
       {"from w/d", "to w/e", "create w/e/sub/f"}, {"modify w/e", "modify w/e/sub", "modify w/e/sub/f"},
       [](auto&) { return under_wine(kWineOldSubfolders); }},
      {"folder moved out: nothing more from it", [](auto& d) { d.mkdirs("w/d/sub"); d.mkdirs("out"); }, {"w"},
       [](auto& d, auto&) {
         rename_entry(d / "w/d", d / "out/d");
         touch(d / "out/d/sub/f");
       },
       {"remove w/d"}},
      {"delete and recreate a folder, then a change inside", [](auto& d) { d.mkdirs("w"); }, {"w"},
       [](auto& d, WatchRig& rig) {
         fs::create_directory(d / "w/d");
         fs::remove(d / "w/d");
         fs::create_directory(d / "w/d");
         // Wine watches a new folder once it has seen it; wait for that before using it.
         ASSERT_TRUE(rig.wait_for_line("create w/d", d.path()));
         touch(d / "w/d/f");
       },
       {"create w/d", "remove w/d", "create w/d", "create w/d/f"}, {"modify w/d", "modify w/d/f"}},
      // Both names of a rename pass the filter when they are the watched file's own.
      {"single file: siblings and the parent's subtree are not reported",
       [](auto& d) { d.mkdirs("p/sub"); d.write("p/f"), d.write("p/g"), d.mkdirs("w"); }, {"p/f", "w"},
       [](auto& d, auto&) {
         append(d / "p/g");
         touch(d / "p/sub/x");
         touch(d / "p/new");
         append(d / "p/f");
         rename_entry(d / "p/f", d / "p/f2");
         rename_entry(d / "p/f2", d / "p/f");
       },
       {"modify p/f", "from p/f", "to p/f"}, {}, {}, {"p/f", "w"}},
      {"watching the same folder twice reports each change once", [](auto& d) { d.mkdirs("w"); }, {"w", "w"},
       [](auto& d, auto&) { touch(d / "w/x"); }, {"create w/x"}, {"modify w/x"}},
      {"nested subscriptions report an inner change twice", [](auto& d) { d.mkdirs("w/in"); }, {"w", "w/in"},
       [](auto& d, auto&) { touch(d / "w/in/x"); }, {"create w/in/x", "create w/in/x"},
       {"modify w/in", "modify w/in/x"}, {}, {"w/in", "w"}},
      {"unwatch twice, then nothing is reported", [](auto& d) { d.mkdirs("w"); d.mkdirs("u"); }, {"w", "u"},
       [](auto& d, WatchRig& rig) {
         Watcher& w = *rig.watcher;
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "u")));
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "u")));
         EXPECT_TRUE(static_cast<bool>(w.unwatch(d / "never")));
         touch(d / "u/x");
       },
       {}},
      // The watch never keeps the folder from being deleted, and unwatching it afterwards is fine.
      {"the watched folder deleted and unwatched", [](auto& d) { d.mkdirs("gone"); d.write("gone/f"), d.mkdirs("w"); },
       {"gone", "w"},
       [](auto& d, WatchRig& rig) {
         std::error_code ec;
         fs::remove_all(d / "gone", ec);
         EXPECT_FALSE(ec) << ec.message();
         ASSERT_TRUE(rig.wait_for_line("remove gone/f", d.path()));
         EXPECT_TRUE(static_cast<bool>(rig.watcher->unwatch(d / "gone")));
       },
       {"remove gone/f"}, {"modify gone/f", "error *"}},
      // What is made at its path afterwards is another folder, which the old handle does not see.
      {"the watched folder deleted and made again", [](auto& d) { d.mkdirs("gone"); d.mkdirs("w"); }, {"gone", "w"},
       [](auto& d, auto&) {
         std::error_code ec;
         fs::remove_all(d / "gone", ec);
         EXPECT_FALSE(ec) << ec.message();
         fs::create_directories(d / "gone");
         touch(d / "gone/again");
       },
       {}, {"error *"}, [](auto&) { return under_wine("Wine's watch follows the path, so it sees the new folder"); }},
      // Records are relative to the folder as it was named when the watch began.
      {"the watched folder renamed away", [](auto& d) { d.mkdirs("m"); d.mkdirs("w"); }, {"m", "w"},
       [](auto& d, auto&) {
         EXPECT_TRUE(rename_entry(d / "m", d / "moved"));
         touch(d / "moved/f");
       },
       {"create m/f"}, {"modify m/f"}},
      {"links are entries, never followed", [](auto& d) { d.mkdirs("w"); d.mkdirs("out"); }, {"w"},
       [](auto& d, auto&) {
         ASSERT_TRUE(make_dir_link(d / "w/to-out", d / "out"));
         touch(d / "out/x");
       },
       {"create w/to-out"}, {"modify w/to-out"},
       [](auto& d) { return make_dir_link(d / "probe-link", d / "out") ? nullptr : kNoSymlinks; }},
      {"a name that is not valid UTF-16", [](auto& d) { d.mkdirs("w"); }, {"w"},
       [](auto& d, auto&) { touch(fs::path((d / "w").native() + L"\\bad" + wchar_t{0xD800})); },
       {"create w/bad\xEF\xBF\xBD"}, {"modify w/bad\xEF\xBF\xBD"},
       [](auto& d) -> const char* {
         const fs::path probe((d.path()).native() + L"\\probe" + wchar_t{0xDC00});
         touch(probe);
         std::error_code ec;
         return fs::exists(probe, ec) ? nullptr : "names with an unpaired surrogate cannot be made here";
       }},
      {"a watch through a link reports under the link's path", [](auto& d) { d.mkdirs("real"); make_dir_link(d / "w", d / "real"); },
       {"w"}, [](auto& d, auto&) { touch(d / "real/x"); }, {"create w/x"}, {"modify w/x"},
       [](auto& d) {
         return ::GetFileAttributesW((d / "w").c_str()) != INVALID_FILE_ATTRIBUTES ? nullptr : kNoSymlinks;
       }},
  };
  return all;
}

bool allowed(const std::string& line, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    if (!p.empty() && p.back() == '*') return line.starts_with(p.substr(0, p.size() - 1));
    return line == p;
  });
}

// The path of a "kind path" line; errors have none.
std::string line_path(const std::string& line) {
  if (line.starts_with("error ")) return {};
  const auto space = line.find(' ');
  return space == std::string::npos ? std::string() : line.substr(space + 1);
}

bool covers(const std::string& watched, const std::string& path) {
  return path == watched || path.starts_with(watched + "/");
}

// Each folder handle keeps its own order, but the system completes reads of different handles
// in any order: lines are compared per watched entry, the deepest one that covers them.
std::string group_of(const std::string& line, const std::vector<std::string>& watched) {
  const std::string path = line_path(line);
  std::string best;
  for (const auto& w : watched) {
    if (covers(w, path) && w.size() > best.size()) best = w;
  }
  return best;
}

// The allowed extras dropped, and one change reported as several modifications counted once.
std::map<std::string, std::vector<std::string>> essential(const std::vector<std::string>& lines,
                                                          const std::vector<std::string>& expected,
                                                          const std::vector<std::string>& also_allowed,
                                                          const std::vector<std::string>& watched) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& line : lines) {
    const bool wanted = std::find(expected.begin(), expected.end(), line) != expected.end();
    if (!wanted && allowed(line, also_allowed)) continue;
    auto& out = groups[group_of(line, watched)];
    if (line.starts_with("modify ") && !out.empty() && out.back() == line) continue;
    out.push_back(line);
  }
  return groups;
}

bool arrived(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  return std::all_of(expected.begin(), expected.end(), [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line) >= std::count(expected.begin(), expected.end(), line);
  });
}

TEST(ReadDirectoryChangesWatcher, Scenarios) {
  std::vector<std::string> ran, skipped;
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    s.before(dir);
    if (const char* reason = s.cannot_run ? s.cannot_run(dir) : nullptr) {
      skipped.push_back(std::string(s.name) + ": " + reason);
      continue;
    }
    ran.emplace_back(s.name);
    WatchRig rig;
    std::vector<std::string> watched;
    for (const auto& rel : s.watch) {
      ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / rel, RecursiveMode::Recursive))) << rel;
      if (std::find(watched.begin(), watched.end(), rel) == watched.end()) watched.push_back(rel);
    }
    s.act(dir, rig);

    auto expected = s.expected;
    std::vector<std::string> fence_lines;
    for (const auto& rel : s.fences) {
      const bool file = fs::is_regular_file(dir / rel);
      const std::string fence_path = file ? rel : rel + "/" + kFence;
      if (file) {
        append(dir / rel);
      } else {
        touch(dir / rel / kFence);
      }
      const std::string line = (file ? "modify " : "create ") + fence_path;
      fence_lines.push_back(line);
      // Once from every subscription that covers it.
      for (const auto& w : watched) {
        if (covers(w, fence_path) && (w == fence_path || !fs::is_regular_file(dir / w))) expected.push_back(line);
      }
    }
    const auto current_lines = [&] { return test::describe_items(rig.log->items(), dir.path()); };
    ASSERT_TRUE(rig.log->wait_for([&](const auto& items) {
      return arrived(test::describe_items(items, dir.path()), expected);
    })) << "not everything arrived: " << ::testing::PrintToString(current_lines());

    const auto lines = current_lines();
    auto got = essential(lines, expected, s.also_allowed, watched);
    for (auto& [group, group_lines] : got) {
      // What follows a fence is the fence's own modification, or later than we look.
      const auto last_fence = std::find_first_of(group_lines.rbegin(), group_lines.rend(), fence_lines.begin(),
                                                 fence_lines.end());
      if (last_fence != group_lines.rend()) group_lines.erase(last_fence.base(), group_lines.end());
    }
    std::erase_if(got, [](const auto& group) { return group.second.empty(); });
    std::map<std::string, std::vector<std::string>> want;
    for (const auto& line : expected) want[group_of(line, watched)].push_back(line);
    // Where nested subscriptions both report, their identical lines interleave in any order.
    for (auto* groups : {&got, &want}) {
      for (auto& [group, group_lines] : *groups) {
        const auto covering = std::count_if(watched.begin(), watched.end(), [&](const auto& w) { return covers(w, group); });
        if (covering > 1) std::sort(group_lines.begin(), group_lines.end());
      }
    }
    EXPECT_EQ(got, want) << "everything reported: " << ::testing::PrintToString(lines);
  }
  std::cout << "scenarios run: " << ran.size() << "\n";
  for (const auto& name : ran) std::cout << "  ran: " << name << "\n";
  for (const auto& why : skipped) std::cout << "  skipped: " << why << "\n";
}


TEST(ReadDirectoryChangesWatcher, RelativePathsResolveAgainstTheCurrentFolder) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  const auto before = fs::current_path();
  fs::current_path(dir.path());
  const bool watched = static_cast<bool>(rig.watcher->watch("w/../w/", RecursiveMode::Recursive));
  fs::current_path(before);
  ASSERT_TRUE(watched);
  touch(dir / "w/x");
  ASSERT_TRUE(rig.wait_for_line("create w/x", dir.path()));
  // The reported path is absolute and clean.
  EXPECT_EQ(std::get<ChangeEvent>(rig.log->items().front()).paths.front(), dir / "w" / "x");
}

// Names beyond the old 260-character limit and outside ASCII, as the user gives them: no \\?\.
TEST(ReadDirectoryChangesWatcher, LongAndWidePathsAreWatchedAndReportedAsGiven) {
  TempDir dir;
  fs::path deep = dir.path();
  std::wstring long_form = win32_long(deep);
  for (int i = 0; i < 6; ++i) {
    const std::wstring part = L"監視フォルダ-" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
    deep /= part;
    long_form += L"\\" + part;
    ASSERT_TRUE(::CreateDirectoryW(long_form.c_str(), nullptr)) << ::GetLastError();
  }
  ASSERT_GT(deep.native().size(), static_cast<std::size_t>(MAX_PATH));
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(deep, RecursiveMode::Recursive)));
  const std::wstring name = L"文件 😀 Grüße.txt";
  const HANDLE h = ::CreateFileW((long_form + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  ::CloseHandle(h);
  ASSERT_TRUE(rig.log->wait_for([&](const auto& items) {
    return std::any_of(items.begin(), items.end(), [&](const ChangeItem& item) {
      const auto* event = std::get_if<ChangeEvent>(&item);
      return event != nullptr && event->kind == kinds::created && event->paths == std::vector<fs::path>{deep / name};
    });
  }));
  // And the page gets it as UTF-8.
  EXPECT_TRUE(path_to_text(deep / name).ends_with("\\文件 😀 Grüße.txt"));
}

TEST(ReadDirectoryChangesWatcher, AnOverflowIsReportedAndWatchingGoesOn) {
  std::promise<void> held, burst_written;
  std::shared_future<void> release = burst_written.get_future().share();
  std::atomic<bool> hold{false};
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig(ReadDirectoryChangesOptions{.before_next_read = [&] {
    if (!hold.exchange(false)) return;
    held.set_value();
    release.wait();
  }});
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  hold = true;
  auto entered = held.get_future();
  touch(dir / "w/first");  // its read completes, and the next one waits for the burst
  const bool stopped = entered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Far more than 16,384 bytes of records while no read is outstanding.
  if (stopped) {
    for (int i = 0; i < 2000; ++i) touch(dir / "w" / ("burst-file-with-a-longish-name-" + std::to_string(i)));
  }
  burst_written.set_value();
  ASSERT_TRUE(stopped) << "the first read never completed";

  ASSERT_TRUE(rig.log->wait_for([](const auto& items) {
    return std::any_of(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  }));
  touch(dir / "w/after");
  ASSERT_TRUE(rig.wait_for_line("create w/after", dir.path()));
  const auto items = rig.log->items();
  const auto error = std::find_if(items.begin(), items.end(), [](const ChangeItem& i) { return std::holds_alternative<WatchError>(i); });
  EXPECT_THAT(describe(std::get<WatchError>(*error)), ::testing::HasSubstr("overflowed"));
  EXPECT_EQ(std::get<WatchError>(*error).paths, std::vector<fs::path>{dir / "w"});
}

// Unwatch closes the folder at once: it can then be removed even by a program that does not
// share deleting, and nothing more is reported from it.
TEST(ReadDirectoryChangesWatcher, UnwatchClosesTheFolderAndReportsNothingMore) {
  TempDir dir;
  dir.mkdirs("u");
  dir.mkdirs("w");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "u", RecursiveMode::Recursive)));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->unwatch(dir / "u")));
  touch(dir / "u/x");
  const HANDLE exclusive = ::CreateFileW((dir / "u").c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "the folder is still open: " << ::GetLastError();
  if (exclusive != INVALID_HANDLE_VALUE) ::CloseHandle(exclusive);
  touch(dir / "w" / kFence);
  ASSERT_TRUE(rig.wait_for_line(std::string("create w/") + kFence, dir.path()));
  for (const auto& line : test::describe_items(rig.log->items(), dir.path())) EXPECT_FALSE(line.starts_with("create u/")) << line;
}

// While a watch is open the folder stays usable: other programs may open it without sharing
// anything but what we share, rename it and delete it.
TEST(ReadDirectoryChangesWatcher, AWatchSharesReadingWritingAndDeleting) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  const HANDLE other = ::CreateFileW((dir / "w").c_str(), DELETE | FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  EXPECT_TRUE(rename_entry(dir / "w", dir / "w2")) << ::GetLastError();
  EXPECT_TRUE(::RemoveDirectoryW((dir / "w2").c_str())) << ::GetLastError();
}

TEST(ReadDirectoryChangesWatcher, ANonRecursiveWatchSkipsSubfolders) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::NonRecursive)));
  fs::create_directory(dir / "w/sub");
  ASSERT_TRUE(rig.wait_for_line("create w/sub", dir.path()));
  touch(dir / "w/sub/inside");
  touch(dir / "w" / kFence);
  ASSERT_TRUE(rig.wait_for_line(std::string("create w/") + kFence, dir.path()));
  for (const auto& line : test::describe_items(rig.log->items(), dir.path())) {
    EXPECT_NE(line, "create w/sub/inside");
  }
}

// One handle covers the subtree, so ignored entries are dropped as they are read. The folders
// are made after the watch begins: Wine watches no subfolder that was there before.
TEST(ReadDirectoryChangesWatcher, IgnorePatternsDropWhatTheyMatch) {
  TempDir dir;
  dir.mkdirs("w");
  WatchRig rig;
  rig.watcher->set_ignore_patterns(
      std::make_shared<const IgnorePatterns>(std::get<IgnorePatterns>(IgnorePatterns::parse({"build/", "*.tmp"}))));
  ASSERT_TRUE(static_cast<bool>(rig.watcher->watch(dir / "w", RecursiveMode::Recursive)));
  dir.mkdirs("w/build/out");
  dir.mkdirs("w/src");
  ASSERT_TRUE(rig.wait_for_line("create w/src", dir.path()));
  touch(dir / "w/build/out/a.o");
  touch(dir / "w/src/scratch.tmp");
  touch(dir / "w/src/build");  // a file: "build/" ignores folders only
  fs::create_directory(dir / "w/src/build2");
  touch(dir / "w/src/kept.txt");
  touch(dir / "w/fence");
  ASSERT_TRUE(rig.wait_for_line("create w/fence", dir.path()));
  std::vector<std::string> lines;
  for (const auto& line : test::describe_items(rig.log->items(), dir.path())) {
    if (line.rfind("create ", 0) == 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"create w/src", "create w/src/build", "create w/src/build2",
                                             "create w/src/kept.txt", "create w/fence"}))
      << testing::PrintToString(test::describe_items(rig.log->items(), dir.path()));
  for (const auto& line : test::describe_items(rig.log->items(), dir.path())) {
    EXPECT_EQ(line.find("build/"), std::string::npos) << line;
    EXPECT_EQ(line.find(".tmp"), std::string::npos) << line;
  }
  // No patterns: everything is reported again.
  rig.watcher->set_ignore_patterns(nullptr);
  touch(dir / "w/src/b.tmp");
  ASSERT_TRUE(rig.wait_for_line("create w/src/b.tmp", dir.path()));
}

}  // namespace
}  // namespace tallowby
