/*
 * Tests the loop that drains a channel of watch items. For each change it labels the item, starts
 * a sound for changes that sound and then emits a "data" event. A watch error becomes a line on
 * standard output, and a folder's fate also becomes a "watched-folder" event and a line on
 * standard error. A failing or throwing sound or emit becomes a line on standard error, and the
 * loop goes on. LoopRun queues every item, drops the sink so the loop can end, and runs the loop
 * on the test's own thread; the last test runs it on its own thread instead.
 */
#include "changes/change_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "watch/path_text.hpp"

namespace tallowby {
namespace {

using ::testing::ElementsAre;

// Records the order of sounds and emits in one list, so "sound before emit" is checkable.
class RecordingEmitter final : public ChangeEmitter {
 public:
  // Every call is recorded before it may fail or throw. throw_next is checked first, so a throwing
  // call leaves fail_next untouched. With fail_next = 1 the first emit returns false and later
  // ones return true, because the counter keeps falling below zero.
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::string(event) + " " + payload);
    // The throw comes after the push, so a throwing emit still shows in calls.
    if (throw_next-- > 0) throw std::runtime_error("page gone");
    return fail_next-- <= 0;
  }
  void sound() {
    std::lock_guard lock(mutex);
    calls.push_back("sound");
  }
  // Guards calls, since the thread test emits from another thread while the test later reads the
  // list.
  std::mutex mutex;
  std::vector<std::string> calls;
  // How many upcoming emits report failure by returning false.
  int fail_next = 0;
  int throw_next = 0;
};

struct LoopRun {
  RecordingEmitter emitter;
  std::ostringstream out, err;
  // How many sound starts throw before any sound is recorded.
  int sound_throws = 0;

  // All items are queued before the loop starts, so the loop sees the whole list and ends once it
  // is drained.
  void run(std::vector<ChangeItem> items) {
    auto [sink, changes] = make_change_channel();
    sink.send_all(std::move(items));
    { auto gone = std::move(sink); }  // the loop ends once the queue is drained
    // A throwing start records nothing, so a failed sound is absent from calls.
    const auto sound = [this] {
      if (sound_throws-- > 0) throw std::runtime_error("no device");
      emitter.sound();
    };
    // The loop runs on this thread and returns only when the channel is closed and empty.
    run_change_loop(changes, ChangeLoopIo{emitter, sound, out, err});
  }
};

TEST(ChangeLoop, LabelsSoundsAndEmitsInOrder) {
  test::TempDir dir;
  const auto folder = dir.mkdirs("sub");
  const auto file = dir.write("a.txt");
  LoopRun loop;
  loop.run({
      ChangeEvent{kinds::created, {file}},
      ChangeEvent{kinds::modified, {folder}},
      ChangeEvent{kinds::renamed_from, {dir / "a.txt"}},
      ChangeEvent{kinds::renamed_to, {dir / "b.txt"}},
      ChangeEvent{kinds::modified, {}},
      ChangeEvent{kinds::removed, {dir / "b.txt"}},
  });
  // A path in the folder as the page receives it: JSON text, with the platform's separators.
  const auto in_dir = [&](const char* name) { return nlohmann::json(path_to_text(dir / name)).dump(); };
  // Only created, renamed_to and removed sound here, each just before its data line. The modify on
  // "sub" stays unlabelled because a folder holds that name. renamed_from is emitted unlabelled
  // and silent. An event without paths still goes out, with an empty array.
  EXPECT_THAT(loop.emitter.calls,
              ElementsAre("sound", R"(data {"change_type":"创建文件/文件夹","paths":[)" + in_dir("a.txt") + "]}",
                          R"(data {"change_type":"","paths":[)" + in_dir("sub") + "]}",
                          R"(data {"change_type":"","paths":[)" + in_dir("a.txt") + "]}", "sound",
                          R"(data {"change_type":"修改文件名称","paths":[)" + in_dir("b.txt") + "]}",
                          R"(data {"change_type":"","paths":[]})", "sound",
                          R"(data {"change_type":"删除文件/文件夹","paths":[)" + in_dir("b.txt") + "]}"));
  // No errors occurred, so neither stream got a line.
  EXPECT_EQ(loop.out.str(), "");
  EXPECT_EQ(loop.err.str(), "");
}

// The error produces no event and no sound. The change queued after it is still handled.
TEST(ChangeLoop, AWatchErrorIsALineOnStandardOutputAndNoEvent) {
  LoopRun loop;
  loop.run({WatchError{WatchErrorKind::Generic, "queue overflowed", {"/w"}}, ChangeEvent{kinds::removed, {"/w/x"}}});
  // The format is "watch error: Kind(message) about [paths as JSON]".
  EXPECT_EQ(loop.out.str(), "watch error: Generic(queue overflowed) about [\"/w\"]\n");
  EXPECT_THAT(loop.emitter.calls, ElementsAre("sound", R"(data {"change_type":"删除文件/文件夹","paths":["/w/x"]})"));
}

// The page hears of a watched folder's fate, in order with the changes around it; the line on
// standard output stays, and the standard error output gets one line per fate.
TEST(ChangeLoop, AWatchedFolderFateIsAnEventOfItsOwn) {
  // Moved and Unreadable leave the watch running, so "ended" is false; Deleted ends it. A fate
  // without a new path sends "new_path" as "".
  LoopRun loop;
  loop.run({
      WatchError{WatchErrorKind::Generic, "moved", {"/r/a/w"}, FolderFate::Moved, "/r/b/w"},
      ChangeEvent{kinds::removed, {"/r/b/w/x"}},
      WatchError{WatchErrorKind::Io, "Permission denied", {"/r/b/w"}, FolderFate::Unreadable, {}},
      WatchError{WatchErrorKind::Generic, "deleted", {"/r/b/w"}, FolderFate::Deleted, {}},
  });
  // Fate events never sound, and their keys come out in alphabetical order.
  EXPECT_THAT(loop.emitter.calls,
              ElementsAre(R"(watched-folder {"ended":false,"new_path":"/r/b/w","path":"/r/a/w","reason":"moved"})",
                          "sound", R"(data {"change_type":"删除文件/文件夹","paths":["/r/b/w/x"]})",
                          R"(watched-folder {"ended":false,"new_path":"","path":"/r/b/w","reason":"unreadable"})",
                          R"(watched-folder {"ended":true,"new_path":"","path":"/r/b/w","reason":"deleted"})"));
  // A fate error still gets its ordinary standard-output line, in arrival order.
  EXPECT_EQ(loop.out.str(), "watch error: Generic(moved) about [\"/r/a/w\"]\n"
                            "watch error: Io(Permission denied) about [\"/r/b/w\"]\n"
                            "watch error: Generic(deleted) about [\"/r/b/w\"]\n");
  // Standard error gets the same description with the "watched folder:" prefix, one line per fate.
  EXPECT_EQ(loop.err.str(), "watched folder: Generic(moved) about [\"/r/a/w\"]\n"
                            "watched folder: Io(Permission denied) about [\"/r/b/w\"]\n"
                            "watched folder: Generic(deleted) about [\"/r/b/w\"]\n");
}

// renamed_from never sounds, so calls holds only the two emits.
TEST(ChangeLoop, AFailedEmitIsReportedAndTheNextChangeStillGoes) {
  LoopRun loop;
  loop.emitter.fail_next = 1;
  loop.run({ChangeEvent{kinds::renamed_from, {"/w/a"}}, ChangeEvent{kinds::renamed_from, {"/w/b"}}});
  // A false return carries no reason, so the line ends at "page".
  EXPECT_EQ(loop.err.str(), "failed to emit a change to the page\n");
  // Both emits happened, so one failed emit does not stop the next change.
  EXPECT_EQ(loop.emitter.calls.size(), 2u);
}

// Both failures hit the first change: its sound throws and then its emit throws. The second change
// runs normally.
TEST(ChangeLoop, AThrowingSoundOrEmitIsOneLineAndTheLoopGoesOn) {
  LoopRun loop;
  loop.sound_throws = 1;
  loop.emitter.throw_next = 1;
  loop.run({ChangeEvent{kinds::removed, {"/w/a"}}, ChangeEvent{kinds::removed, {"/w/b"}}});
  // The exception's message follows a colon. The sound failure comes first because the sound is
  // started before the emit.
  EXPECT_EQ(loop.err.str(),
            "failed to start the change sound: no device\n"
            "failed to emit a change to the page: page gone\n");
  // The first change is still offered to the page after its sound failed.
  EXPECT_THAT(loop.emitter.calls, ElementsAre(R"(data {"change_type":"删除文件/文件夹","paths":["/w/a"]})", "sound",
                                              R"(data {"change_type":"删除文件/文件夹","paths":["/w/b"]})"));
}

// 20000 silent changes pass through the channel, and each must come out at its own index. ASSERT
// stops at the first mismatch instead of printing thousands.
TEST(ChangeLoop, OrderIsKeptAcrossABurst) {
  LoopRun loop;
  std::vector<ChangeItem> burst;
  for (int i = 0; i < 20000; ++i) burst.emplace_back(ChangeEvent{kinds::renamed_from, {"/w/" + std::to_string(i)}});
  loop.run(std::move(burst));
  ASSERT_EQ(loop.emitter.calls.size(), 20000u);
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(loop.emitter.calls[static_cast<std::size_t>(i)],
              R"(data {"change_type":"","paths":["/w/)" + std::to_string(i) + R"("]})");
  }
}

// to_json escapes quotes and backslashes in paths. Each invalid byte becomes its own U+FFFD, so
// "\xff\xfe" becomes two replacement characters.
TEST(ChangePayload, EscapesAndRepairsPaths) {
  EXPECT_EQ(to_json({"修改文件", {"/w/say \"hi\"\\"}}), R"({"change_type":"修改文件","paths":["/w/say \"hi\"\\"]})");
  // Bytes that are not UTF-8 are replaced, never dropped with the event.
  EXPECT_EQ(to_json({"", {"/w/bad\xff\xfe"}}), "{\"change_type\":\"\",\"paths\":[\"/w/bad\xef\xbf\xbd\xef\xbf\xbd\"]}");
}

// The channel moves into the thread, so the sink is the only way left to end it.
TEST(ChangeThread, EndsWhenTheChannelEnds) {
  RecordingEmitter emitter;
  std::ostringstream out, err;
  auto [sink, changes] = make_change_channel();
  std::thread thread = start_change_thread(std::move(changes), ChangeLoopIo{emitter, [] {}, out, err});
  sink.send(ChangeEvent{kinds::renamed_from, {"/w/a"}});
  { auto gone = std::move(sink); }
  // The item was sent before the sink closed, so it is emitted before the thread ends.
  thread.join();  // would hang if the thread missed the end
  EXPECT_EQ(emitter.calls.size(), 1u);
}

}  // namespace
}  // namespace tallowby
