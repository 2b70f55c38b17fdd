#pragma once
// The command dispatch: the three commands the page may call.

#include <memory>
#include <string>
#include <string_view>

#include "commands/command_call.hpp"

namespace tallowby {

class AppState;

// Runs a call, or answers false when its name is none of ours. `fetch_file_profile` finishes
// before this returns; the watch commands are queued on the state's lock and answer from a worker.
// No exception leaves a command: one that its work throws becomes the call's refusal,
// "command `NAME` failed: WHAT".
bool dispatch(std::unique_ptr<CommandCall>& call, AppState& state);

// Gives a call its one reply: an answer, or a refusal when `refused`. The shell's side may fail
// too; that is one line on standard error, and the call has had its one try.
void deliver(CommandCall& call, bool refused, std::string text) noexcept;

// The shell's refusal for a call no handler took.
std::string command_not_found(std::string_view name);

// What the shell does with every call: dispatch it, or refuse it as not found.
void handle_call(std::unique_ptr<CommandCall> call, AppState& state) noexcept;

}  // namespace tallowby
