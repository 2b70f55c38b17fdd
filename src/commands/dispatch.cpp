#include "commands/dispatch.hpp"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "commands/arguments.hpp"
#include "profile/file_profile.hpp"
#include "watch/app_state.hpp"

namespace tallowby {
namespace {

using WatchBody = std::string (*)(Watcher&, const std::string&);

// What a call gets back: its answer, or the refusal text.
struct Reply {
  bool refused = false;
  std::string text;
};

// An exception's text as valid UTF-8: it may quote a path in any bytes, and goes to the page.
std::string readable(const char* what) {
  try {
    const auto written = nlohmann::json(what).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(written).get<std::string>();
  } catch (const std::exception&) {
    return "unreadable error";
  }
}

Reply failed(std::string_view command, const char* what) {
  std::string text = "command `";
  text += command;
  text += "` failed: ";
  text += readable(what);
  return {true, std::move(text)};
}

// Reads the call's text argument `key` and runs `body` on it.
template <class Body>
Reply run_command(CommandCall& call, std::string_view command, std::string_view key, Body&& body) {
  auto arg = read_text_arg(call, command, key);
  if (auto* refused = std::get_if<ArgRefusal>(&arg)) return {true, std::move(refused->text)};
  return {false, body(std::get<std::string>(arg))};
}

void deliver(CommandCall& call, Reply reply) noexcept { tallowby::deliver(call, reply.refused, std::move(reply.text)); }

// Runs a command to exactly one reply: whatever its work throws becomes a refusal that says why.
template <class Body>
void answer_call(CommandCall& call, std::string_view command, std::string_view key, Body&& body) noexcept {
  Reply reply;
  try {
    reply = run_command(call, command, key, body);
  } catch (const std::exception& e) {
    reply = failed(command, e.what());
  } catch (...) {
    reply = failed(command, "unknown exception");
  }
  deliver(call, std::move(reply));
}

void queue_watch_command(std::unique_ptr<CommandCall>& call, AppState& state, std::string_view command,
                         WatchBody body) {
  const std::shared_ptr<CommandCall> shared(std::move(call));
  // The task takes its place in the lock's queue now, so the watcher sees the page's calls in
  // the order they were made (a cancel sent just before a watch stays before it).
  try {
    state.with_watcher([shared, command, body](Watcher& watcher) {
      answer_call(*shared, command, "pathToWatch", [&](const std::string& path) { return body(watcher, path); });
    });
  } catch (const std::exception& e) {
    // Never queued: answer now, or the page would wait for ever.
    deliver(*shared, failed(command, e.what()));
  }
}

}  // namespace

bool dispatch(std::unique_ptr<CommandCall>& call, AppState& state) {
  const std::string& name = call->name();
  if (name == "fetch_file_profile") {
    answer_call(*call, name, "path", [](const std::string& path) { return fetch_file_profile(path); });
    return true;
  }
  if (name == "watch_folder") {
    queue_watch_command(call, state, "watch_folder", &watch_folder);
    return true;
  }
  if (name == "cancel_watch_folder") {
    queue_watch_command(call, state, "cancel_watch_folder", &cancel_watch_folder);
    return true;
  }
  return false;
}

void deliver(CommandCall& call, bool refused, std::string text) noexcept {
  try {
    if (refused) {
      call.refuse(std::move(text));
    } else {
      call.answer(std::move(text));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command %s: the reply could not be delivered: %s\n", call.name().c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "command %s: the reply could not be delivered\n", call.name().c_str());
  }
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

void handle_call(std::unique_ptr<CommandCall> call, AppState& state) noexcept {
  try {
    if (!dispatch(call, state)) deliver(*call, true, command_not_found(call->name()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command dispatch failed: %s\n", e.what());
  }
}

}  // namespace tallowby
