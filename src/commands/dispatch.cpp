#include "commands/dispatch.hpp"

#include <utility>
#include <variant>

#include "commands/arguments.hpp"
#include "profile/file_profile.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

using WatchBody = std::string (*)(Watcher&, const std::string&);

void queue_watch_command(std::unique_ptr<CommandCall> call, AppState& state, WatchBody body) {
  // The task takes its place in the lock's queue now, so the watcher sees the page's calls in
  // the order they were made (a cancel sent just before a watch stays before it).
  state.with_watcher([call = std::shared_ptr<CommandCall>(std::move(call)), body](Watcher& watcher) {
    auto arg = read_text_arg(call->args(), call->name(), "pathToWatch");
    if (auto* refused = std::get_if<ArgRefusal>(&arg)) {
      call->refuse(std::move(refused->text));
      return;
    }
    call->answer(body(watcher, std::get<std::string>(arg)));
  });
}

}  // namespace

bool dispatch(std::unique_ptr<CommandCall>& call, AppState& state) {
  const std::string& name = call->name();
  if (name == "fetch_file_profile") {
    auto arg = read_text_arg(call->args(), name, "path");
    if (auto* refused = std::get_if<ArgRefusal>(&arg)) {
      call->refuse(std::move(refused->text));
    } else {
      call->answer(fetch_file_profile(std::get<std::string>(arg)));
    }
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
