#include "lib/command_routes.hpp"

#include <exception>
#include <string>

#include "commands/dispatch.hpp"
#include "commands/session_commands.hpp"

namespace tallowby {

void route_command(std::unique_ptr<CommandCall> call, AppState& state, const CommandRoutes& routes) noexcept {
  // Every route, the automation build's own included, runs to one reply whatever it throws.
  try {
    if (routes.bench && routes.bench(*call)) return;
    if (routes.list_tools && routes.list_tools(call)) return;
    if (routes.session != nullptr && dispatch_session_command(call, *routes.session, state)) return;
  } catch (const std::exception& e) {
    // A call not yet handed on is still ours to answer.
    if (call) deliver(*call, true, std::string("command `") + call->name() + "` failed: " + e.what());
    return;
  } catch (...) {
    if (call) deliver(*call, true, "command `" + call->name() + "` failed");
    return;
  }
  handle_call(std::move(call), state);
}

}  // namespace tallowby
