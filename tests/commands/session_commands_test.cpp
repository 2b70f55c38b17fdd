/*
 * Tests the session commands and the command line parser. The fixture builds an AppState that owns
 * a ScriptedWatcher and keeps a raw pointer to that watcher, so tests can read what the watcher
 * was asked to do. Each command first goes to dispatch_session_command with the fixture's Session,
 * and only a call it declines reaches handle_call. Answers are checked as JSON text with code,
 * data and msg, refusals by their message, and effects by the Session fields and the watcher's
 * call log. The last two tests cover parse_command_line as a table and absolute_folder's path
 * tidying.
 */
#include "commands/session_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "lib/command_line.hpp"
#include "support/recording_call.hpp"
#include "support/scripted_watcher.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

using test::answered;
using test::CallOutcome;
using test::refused;
using Call = test::ScriptedWatcher::Call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The success reply with empty-string data. pick_folder gives the same reply when nothing is
// chosen.
constexpr const char* kOk = R"({"code":0,"data":"","msg":""})";

class SessionCommands : public ::testing::Test {
 protected:
  SessionCommands() {
    auto watcher = std::make_unique<test::ScriptedWatcher>();
    // The pointer is taken before the unique_ptr is moved into AppState, because after the move it
    // is the test's only handle on the watcher. It stays valid while state_ lives.
    watcher_ = watcher.get();
    state_ = std::make_unique<AppState>(std::move(watcher), 2);
  }

  // As the shell's dispatch runs them: session commands first, then the rest.
  test::PendingCall start(const std::string& name, const std::string& args = "{}") {
    // Returns without waiting, so a test can have several calls outstanding at once or see that a
    // call is still unanswered.
    auto pending = test::make_call(name, args);
    if (!dispatch_session_command(pending.call, session_, *state_)) handle_call(std::move(pending.call), *state_);
    return pending;
  }
  CallOutcome call(const std::string& name, const std::string& args = "{}") {
    auto pending = start(name, args);
    return test::wait_outcome(pending.outcome);
  }

  Session session_;
  test::ScriptedWatcher* watcher_ = nullptr;
  std::unique_ptr<AppState> state_;
};

TEST_F(SessionCommands, StartArgumentsAnswerWhatTheCommandLineAskedFor) {
  // A default Session answers an empty folder and watch false.
  EXPECT_EQ(call("start_arguments"), answered(R"({"code":0,"data":{"folder":"","watch":false},"msg":""})"));
  // A space and non-ASCII letters must come back byte for byte through the JSON reply.
  session_.start = {"/home/u/项目 1", true};
  EXPECT_EQ(call("start_arguments", "[1]"),  // reads no argument, so any record will do
            answered(R"({"code":0,"data":{"folder":"/home/u/项目 1","watch":true},"msg":""})"));
}

TEST_F(SessionCommands, ChangeSoundFollowsTheToggleAndRefusesNonBooleans) {
  EXPECT_EQ(call("set_change_sound", R"({"enabled":false})"), answered(kOk));
  EXPECT_FALSE(session_.change_sound);
  // An unknown extra key is ignored rather than refused.
  EXPECT_EQ(call("set_change_sound", R"({"enabled":true,"extra":1})"), answered(kOk));
  EXPECT_TRUE(session_.change_sound);
  // Each case must be refused with the common prefix naming the argument and command, followed by
  // the parser's own detail, including text that is not JSON at all.
  const struct {
    const char* args;
    const char* says;
  } bad[] = {{R"({"enabled":"false"})", "type must be boolean, but is string"},
             {R"({"enabled":0})", "type must be boolean, but is number"},
             {R"({"on":true})", "command set_change_sound missing required key enabled"},
             {"nope", "not valid JSON"}};
  for (const auto& b : bad) {
    const CallOutcome outcome = call("set_change_sound", b.args);
    EXPECT_TRUE(outcome.refused) << b.args;
    EXPECT_THAT(outcome.text, HasSubstr("invalid args `enabled` for command `set_change_sound`: ")) << b.args;
    EXPECT_THAT(outcome.text, HasSubstr(b.says)) << b.args;
  }
  // change_sound still holds the true set above, since none of the bad calls applied.
  EXPECT_TRUE(session_.change_sound) << "a refused call changes nothing";
}

TEST_F(SessionCommands, IgnorePatternsReachTheWatcherInLineWithWatchCommands) {
  // Both commands are started before either answer is awaited. The watcher log must still show
  // ignore before watch, in the order they were issued.
  auto ignore = start("set_ignore_patterns", R"({"patterns":["build/","# note","*.tmp"]})");
  auto watch = start("watch_folder", R"({"pathToWatch":"/w"})");
  EXPECT_EQ(test::wait_outcome(ignore.outcome), answered(kOk));
  EXPECT_EQ(test::wait_outcome(watch.outcome), answered(kOk));
  EXPECT_EQ(call("set_ignore_patterns", R"({"patterns":[]})"), answered(kOk));
  // Patterns reach the watcher joined by "|" with comment lines kept as they are. An empty list
  // sends "".
  EXPECT_THAT(watcher_->calls(), ElementsAre(Call{"ignore", "build/|# note|*.tmp"}, Call{"watch", "/w"}, Call{"ignore", ""}));
}

TEST_F(SessionCommands, ABadPatternIsNamedAndThePatternsInForceStay) {
  // A pattern that fails to compile is answered with code 101 and its reason rather than refused,
  // and the set never reaches the watcher.
  EXPECT_EQ(call("set_ignore_patterns", R"({"patterns":["node_modules/","src/[a-"]})"),
            answered(R"({"code":101,"data":"","msg":"bad ignore pattern \"src/[a-\": a character class \"[\" in it is not closed with \"]\""})"));
  // A non-array, a non-string element or a wrongly named key is refused with the argument prefix.
  for (const char* args : {R"({"patterns":"build/"})", R"({"patterns":["a",1]})", R"({"pattern":[]})"}) {
    const CallOutcome outcome = call("set_ignore_patterns", args);
    EXPECT_TRUE(outcome.refused) << args;
    EXPECT_THAT(outcome.text, HasSubstr("invalid args `patterns` for command `set_ignore_patterns`: ")) << args;
  }
  EXPECT_TRUE(watcher_->calls().empty()) << "the watcher never saw a bad set";
}

// One pattern of millions of characters cost seconds and hundreds of MiB: the lines are bounded
// together, and the bound also holds for paths to watch, before the watcher sees anything.
TEST_F(SessionCommands, PatternsAndPathsOverTheirBoundsAreRefusedBeforeTheWatcherSeesThem) {
  // The bound is 65536 bytes. Each line counts its length plus one line end, so 64 × (1023 + 1) =
  // 65536 fits exactly, while 64 × 1025 = 65600, which is bound + 64, is reported.
  const std::size_t bound = 64 * 1024;
  const auto patterns = [](std::size_t lines, std::size_t length) {
    return nlohmann::json{{"patterns", std::vector<std::string>(lines, std::string(length, 'p'))}}.dump();
  };
  // Each line counts with its line end: 64 lines of 1023 characters fill the bound exactly.
  EXPECT_EQ(call("set_ignore_patterns", patterns(64, 1023)), answered(kOk));
  EXPECT_EQ(call("set_ignore_patterns", patterns(64, 1024)),
            refused("invalid args `patterns` for command `set_ignore_patterns`: the ignore patterns' total is " +
                    std::to_string(bound + 64) + " bytes, over its bound of 64 KiB"));
  // A single line of exactly the bound is also over, because its line end makes 65537.
  EXPECT_THAT(call("set_ignore_patterns", patterns(1, bound)).text, HasSubstr("over its bound of 64 KiB"));
  // The leading "/" makes the path PATH_MAX + 1 bytes, one over the bound that both watch commands
  // enforce.
  const std::string path = "/" + std::string(PATH_MAX, 'd');
  for (const char* command : {"watch_folder", "cancel_watch_folder"}) {
    const CallOutcome outcome = call(command, nlohmann::json{{"pathToWatch", path}}.dump());
    EXPECT_EQ(outcome, refused(std::string("invalid args `pathToWatch` for command `") + command + "`: the path is " +
                               std::to_string(PATH_MAX + 1) + " bytes, over its bound of " + std::to_string(PATH_MAX) +
                               " bytes"));
  }
  // Only the set that fit reaches the watcher: 64 runs of 1023 'p' joined by 63 "|".
  EXPECT_THAT(watcher_->calls(), ElementsAre(Call{"ignore", std::string(1023, 'p') + [] {
                                                std::string rest;
                                                for (int i = 1; i < 64; ++i) rest += "|" + std::string(1023, 'p');
                                                return rest;
                                              }()}));
}

TEST_F(SessionCommands, PickFolderAnswersWhenTheChooserCloses) {
  FolderChosen close_chooser;
  int opened = 0;
  // The stub chooser counts its openings and keeps the completion, so the test decides when and
  // how the chooser closes.
  session_.pick_folder = [&](FolderChosen done) {
    ++opened;
    close_chooser = std::move(done);
  };
  auto first = start("pick_folder");
  ASSERT_EQ(opened, 1);
  // A zero wait shows the first call is still unanswered while its chooser is open.
  EXPECT_EQ(first.outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "no answer while it is open";
  // One chooser at a time: a second call gets "" at once.
  EXPECT_EQ(call("pick_folder"), answered(kOk));
  EXPECT_EQ(opened, 1);
  // Running the stored completion answers the waiting call with the chosen path as data.
  close_chooser("/home/u/照片");
  EXPECT_EQ(test::wait_outcome(first.outcome), answered(R"({"code":0,"data":"/home/u/照片","msg":""})"));
  // Cancelled: "".
  auto second = start("pick_folder");
  ASSERT_EQ(opened, 2);
  // An empty path, the cancel case, is answered as kOk.
  close_chooser("");
  EXPECT_EQ(test::wait_outcome(second.outcome), answered(kOk));
}

TEST_F(SessionCommands, PickFolderWithoutAChooserAnswersNothingChosen) {
  // With no pick_folder handler set on the Session, the call is answered at once with "".
  EXPECT_EQ(call("pick_folder"), answered(kOk));
}

TEST_F(SessionCommands, OtherNamesAreLeftToTheDispatch) {
  // Session command names match exactly, case and trailing space included. Anything else falls
  // through to the dispatch, which refuses it as not found.
  EXPECT_EQ(call("Pick_folder"), refused("Command Pick_folder not found"));
  EXPECT_EQ(call("set_change_sound ", R"({"enabled":true})"), refused("Command set_change_sound  not found"));
}

// One row of the parser table: the arguments and the action, folder, watch flag and error expected
// from them.
struct LineCase {
  std::vector<std::string_view> args;
  CommandLine::Action action;
  std::string folder;
  bool watch;
  std::string error;
};

TEST(CommandLineParse, Table) {
  using A = CommandLine::Action;
  // The rows pin these rules: --watch may come before or after the folder, "--" makes the next
  // word a folder, and "-" is an ordinary folder. Help follows a folder or precedes an unknown
  // option, but an unknown option before the folder is an error. Every error leaves folder empty
  // and watch false.
  const LineCase cases[] = {
      {{}, A::Run, "", false, ""},
      {{"dir"}, A::Run, "dir", false, ""},
      {{"--watch", "dir"}, A::Run, "dir", true, ""},
      {{"dir", "--watch"}, A::Run, "dir", true, ""},
      {{"--", "--watch"}, A::Run, "--watch", false, ""},
      {{"-"}, A::Run, "-", false, ""},
      {{"--help", "--bogus"}, A::Help, "", false, ""},
      {{"dir", "-h"}, A::Help, "", false, ""},
      {{"--version"}, A::Version, "", false, ""},
      {{"--watch"}, A::Error, "", false, "--watch needs a FOLDER to watch"},
      {{"a", "b"}, A::Error, "", false, "only one FOLDER may be given"},
      {{"--bogus", "dir"}, A::Error, "", false, "unknown option '--bogus'"},
      {{""}, A::Error, "", false, "FOLDER is empty"},
  };
  for (const auto& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    std::string shown;
    // Joins the arguments so a failing row names its input.
    for (auto a : c.args) shown += std::string(a) + ' ';
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.folder, c.folder) << shown;
    EXPECT_EQ(line.watch, c.watch) << shown;
    EXPECT_EQ(line.error, c.error) << shown;
  }
}

TEST(CommandLineParse, FolderIsMadeAbsoluteAndTidy) {
  // A relative folder is joined to the base, then "." parts, doubled slashes and trailing slashes
  // are dropped. ".." is kept unresolved, and "/" stays "/".
  EXPECT_EQ(absolute_folder("sub/./dir/", "/home/u"), "/home/u/sub/dir");
  EXPECT_EQ(absolute_folder("/a//b/", "/x"), "/a/b");
  EXPECT_EQ(absolute_folder("../up", "/home/u"), "/home/u/../up");
  EXPECT_EQ(absolute_folder("/", "/x"), "/");
  EXPECT_EQ(absolute_folder(".", "/home/u"), "/home/u");
}

}  // namespace
}  // namespace tallowby
