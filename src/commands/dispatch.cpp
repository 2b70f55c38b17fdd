#include "commands/dispatch.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "commands/arguments.hpp"
#include "profile/file_profile.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

using WatchBody = std::string (*)(Watcher&, const std::string&);

// The call's text argument `key`, or nothing once the call has been refused for it.
std::optional<std::string> take_text_arg(CommandCall& call, std::string_view key) {
  auto arg = read_text_arg(call.args(), call.name(), key);
  if (auto* refused = std::get_if<ArgRefusal>(&arg)) {
    call.refuse(std::move(refused->text));
    return std::nullopt;
  }
  return std::move(std::get<std::string>(arg));
}

void queue_watch_command(std::unique_ptr<CommandCall> call, AppState& state, WatchBody body) {
  // The task takes its place in the lock's queue now, so the watcher sees the page's calls in
  // the order they were made (a cancel sent just before a watch stays before it).
  state.with_watcher([call = std::shared_ptr<CommandCall>(std::move(call)), body](Watcher& watcher) {
    if (const auto path = take_text_arg(*call, "pathToWatch")) call->answer(body(watcher, *path));
  });
}

}  // namespace

bool dispatch(std::unique_ptr<CommandCall>& call, AppState& state) {
  const std::string& name = call->name();
  if (name == "fetch_file_profile") {
    if (const auto path = take_text_arg(*call, "path")) call->answer(fetch_file_profile(*path));
    return true;
  }
  if (name == "watch_folder") {
    queue_watch_command(std::move(call), state, &watch_folder);
    return true;
  }
  if (name == "cancel_watch_folder") {
    queue_watch_command(std::move(call), state, &cancel_watch_folder);
    return true;
  }
  return false;
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

void handle_call(std::unique_ptr<CommandCall> call, AppState& state) {
  if (!dispatch(call, state)) call->refuse(command_not_found(call->name()));
}

}  // namespace tallowby
