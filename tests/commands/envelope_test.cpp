/*
 * Pins the exact text of each reply that the watch, unwatch and file-profile commands give, so key
 * order, an empty string versus null in data, code 101 on failure and every message all count. A
 * scripted watcher refuses only the path it was given, and a temporary tree holds one folder and
 * one file to profile.
 */
#include "commands/envelope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "profile/file_profile.hpp"
#include "support/scripted_watcher.hpp"
#include "support/temp_dir.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

struct ReplyCase {
  const char* what;
  std::function<std::string()> make;
  const char* bytes;
};

TEST(Envelope, EveryReplyHasExactBytes) {
  test::TempDir dir;
  dir.mkdirs("d");
  dir.write("f");
  test::ScriptedWatcher watcher({"/refused"});
  const std::vector<ReplyCase> cases = {
      {"watch ok", [&] { return watch_folder(watcher, "/ok"); }, R"({"code":0,"data":"","msg":""})"},
      {"watch refused", [&] { return watch_folder(watcher, "/refused"); },
       R"({"code":101,"data":"","msg":"watch failed"})"},
      {"unwatch ok", [&] { return cancel_watch_folder(watcher, "/ok"); }, R"({"code":0,"data":"","msg":""})"},
      {"unwatch refused", [&] { return cancel_watch_folder(watcher, "/refused"); },
       R"({"code":101,"data":"","msg":"unwatch failed"})"},
      {"profile folder", [&] { return fetch_file_profile((dir / "d").string()); },
       R"({"code":0,"data":{"file_type":"Directory"},"msg":""})"},
      {"profile file", [&] { return fetch_file_profile((dir / "f").string()); },
       R"({"code":0,"data":{"file_type":"File"},"msg":""})"},
      {"profile missing", [&] { return fetch_file_profile((dir / "nope").string()); },
       R"({"code":101,"data":null,"msg":"file not existing"})"},
      // The second metadata read only fails in a race; a reader that fails it on purpose stands in.
      {"profile meta failed",
       [&] {
         // The counter lives inside this thunk, so the first metadata read returns the real answer
         // and the second returns nothing, which reaches the read-meta-failed reply on a folder
         // that exists.
         int reads = 0;
         return fetch_file_profile((dir / "d").string(), [&](const std::string& path) {
           return ++reads == 1 ? read_file_meta(path) : std::nullopt;
         });
       },
       R"({"code":101,"data":null,"msg":"read meta failed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make(), c.bytes) << c.what;
  // 29 bytes is the length of the ok envelope in the first case.
  EXPECT_EQ(text_reply_ok().size(), 29u);
}

}  // namespace
}  // namespace tallowby
