#include "lib/command_routes.hpp"

#include "commands/dispatch.hpp"
#include "commands/session_commands.hpp"

namespace tallowby {

void route_command(std::unique_ptr<CommandCall> call, AppState& state, const CommandRoutes& routes) {
  if (routes.bench && routes.bench(*call)) return;
  if (routes.list_tools && routes.list_tools(call)) return;
  if (routes.session != nullptr && dispatch_session_command(call, *routes.session, state)) return;
  handle_call(std::move(call), state);
}

}  // namespace tallowby
