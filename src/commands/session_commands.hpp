#pragma once
// The session commands: how the page opens a folder without a drag, learns what the command
// line asked for, mutes the change sound and sets the ignore patterns.
//
//   pick_folder          {}                      data: the chosen absolute path, "" when cancelled
//   start_arguments      {}                      data: {"folder": text, "watch": bool}
//   set_change_sound     {"enabled": bool}       data: ""
//   set_ignore_patterns  {"patterns": [text]}    data: ""; a bad pattern: code 101, msg naming it
//
// Replies are the usual envelope; an argument of the wrong type is refused as the other
// commands refuse theirs.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "commands/command_call.hpp"

namespace tallowby {

class AppState;

struct StartArguments {
  std::string folder;  // absolute, or "" when none was given
  bool watch = false;
};

using FolderChosen = std::function<void(std::string path)>;

// What the commands reach beyond the watcher; set up by the composition root.
struct Session {
  // Opens the desktop's folder chooser and calls `done` once: the chosen absolute path, or ""
  // when the chooser was cancelled or could not open.
  std::function<void(FolderChosen done)> pick_folder;
  StartArguments start;
  // The change sound plays only while this is on.
  std::atomic<bool> change_sound{true};
  // One chooser at a time: a second call while one is open answers "" at once.
  std::atomic<bool> picking{false};
};

// Runs a session command, or answers false when the name is none of them.
bool dispatch_session_command(std::unique_ptr<CommandCall>& call, Session& session, AppState& state);

}  // namespace tallowby
