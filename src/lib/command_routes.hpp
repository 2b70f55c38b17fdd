#pragma once
// Where a call from the page goes, the same on every platform: the benchmark's own command
// (automation builds), the list tools, the session's commands, then the core commands.

#include <functional>
#include <memory>

#include "commands/command_call.hpp"

namespace tallowby {

class AppState;
struct Session;

struct CommandRoutes {
  // Each takes the call and answers true, or leaves it and answers false; empty ones are skipped.
  std::function<bool(CommandCall&)> bench;
  std::function<bool(std::unique_ptr<CommandCall>&)> list_tools;
  Session* session = nullptr;
};

// Exactly one reply per call: what a route throws becomes the call's refusal.
void route_command(std::unique_ptr<CommandCall> call, AppState& state, const CommandRoutes& routes) noexcept;

}  // namespace tallowby
