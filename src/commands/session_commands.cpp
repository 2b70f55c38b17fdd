/*
 * Runs the session commands for the dispatcher, each answering through deliver with an envelope or
 * a refusal. pick_folder and set_ignore_patterns take ownership of the call because they may
 * answer later, from the chooser's callback or the watcher's turn, so they move it into a
 * shared_ptr that the callback keeps alive.
 */
#include "commands/session_commands.hpp"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/dispatch.hpp"
#include "commands/envelope.hpp"
#include "watch/app_state.hpp"
#include "watch/ignore_patterns.hpp"

namespace tallowby {
namespace {

void answer(CommandCall& call, std::string text) noexcept { deliver(call, false, std::move(text)); }
void refuse(CommandCall& call, std::string text) noexcept { deliver(call, true, std::move(text)); }

std::string type_reason(const char* wanted, const nlohmann::json& value) {
  return std::string("type must be ") + wanted + ", but is " + value.type_name();
}

void pick_folder(std::unique_ptr<CommandCall> call, Session& session) {
  // The callback may run after this function returns, so it keeps the call alive through the
  // shared copy.
  const std::shared_ptr<CommandCall> shared(std::move(call));
  const auto done = [shared, &session](std::string path) {
    session.picking = false;
    answer(*shared, envelope(kCodeOk, path, ""));
  };
  // exchange(true) tests and claims the flag in one step: a second request while a chooser is
  // open, or a session with no chooser at all, answers an empty path at once.
  if (!session.pick_folder || session.picking.exchange(true)) {
    answer(*shared, envelope(kCodeOk, "", ""));
    return;
  }
  try {
    session.pick_folder(done);
  } catch (const std::exception&) {
    // Releases the claim so that a later request can try the chooser again.
    session.picking = false;
    answer(*shared, envelope(kCodeFailed, "", "the folder chooser could not open"));
  }
}

void set_change_sound(CommandCall& call, Session& session) {
  auto value = read_json_arg(call, "set_change_sound", "enabled");
  if (auto* refused = std::get_if<ArgRefusal>(&value)) return refuse(call, std::move(refused->text));
  const auto& enabled = std::get<nlohmann::json>(value);
  if (!enabled.is_boolean()) {
    return refuse(call, arg_refusal("set_change_sound", "enabled", type_reason("boolean", enabled)).text);
  }
  session.change_sound = enabled.get<bool>();
  answer(call, text_reply_ok());
}

void set_ignore_patterns(std::unique_ptr<CommandCall> call, AppState& state) {
  auto value = read_json_arg(*call, "set_ignore_patterns", "patterns");
  if (auto* refused = std::get_if<ArgRefusal>(&value)) return refuse(*call, std::move(refused->text));
  const auto& list = std::get<nlohmann::json>(value);
  std::vector<std::string> lines;
  bool texts = list.is_array();
  // A non-array value loops over an empty array and leaves texts false, so it gets the same
  // refusal as an array holding a non-string.
  for (const auto& item : list.is_array() ? list : nlohmann::json::array()) {
    if (!item.is_string()) {
      texts = false;
      break;
    }
    lines.push_back(item.get<std::string>());
  }
  if (!texts) {
    return refuse(*call, arg_refusal("set_ignore_patterns", "patterns", type_reason("array of strings", list)).text);
  }
  auto parsed = IgnorePatterns::parse(lines);
  if (auto* bad = std::get_if<IgnorePatternError>(&parsed)) {
    // The patterns in force stay as they are.
    return answer(*call, text_reply_failed(bad->message()));
  }
  auto patterns = std::make_shared<const IgnorePatterns>(std::get<IgnorePatterns>(std::move(parsed)));
  const std::shared_ptr<CommandCall> shared(std::move(call));
  // In line with the watch commands: a watch asked for after this sees the new patterns.
  try {
    state.with_watcher([shared, patterns](Watcher& watcher) {
      watcher.set_ignore_patterns(patterns);
      // Answered inside the watcher's turn, so the reply comes only after the new patterns are
      // set.
      answer(*shared, text_reply_ok());
    });
  } catch (const std::exception&) {
    answer(*shared, text_reply_failed("the patterns could not be set"));
  }
}

}  // namespace

bool dispatch_session_command(std::unique_ptr<CommandCall>& call, Session& session, AppState& state) {
  const std::string& name = call->name();
  // These two move the call away, leaving the caller's pointer null; the other commands answer
  // through it and leave it in place.
  if (name == "pick_folder") {
    pick_folder(std::move(call), session);
  } else if (name == "start_arguments") {
    answer(*call, envelope(kCodeOk, {{"folder", session.start.folder}, {"watch", session.start.watch}}, ""));
  } else if (name == "set_change_sound") {
    set_change_sound(*call, session);
  } else if (name == "set_ignore_patterns") {
    set_ignore_patterns(std::move(call), state);
  } else {
    return false;
  }
  return true;
}

}  // namespace tallowby
