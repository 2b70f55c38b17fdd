/*
 * Reads one named argument out of a command's JSON argument record and turns every way that can
 * fail into a refusal text for the page. The record comes either from plain JSON text or from a
 * CommandCall. For a CommandCall, the detached long texts are put back into the record by key
 * before bounds::check_arguments runs. read_json_arg_with catches parse and bound exceptions, then
 * checks that the record is an object holding the key. as_text then narrows the value to a string.
 */
#include "commands/arguments.hpp"

#include <nlohmann/json.hpp>

#include "commands/call_bounds.hpp"

namespace tallowby {
namespace {

// With key path, command open and reason x, this gives "invalid args `path` for command `open`:
// x".
ArgRefusal refusal(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return {std::move(text)};
}

template <class Parse>
std::variant<nlohmann::json, ArgRefusal> read_json_arg_with(Parse&& parse, std::string_view command,
                                                            std::string_view key) {
  nlohmann::json args;
  try {
    args = parse();
  } catch (const bounds::BoundExceeded& e) {
    return refusal(command, e.key(), e.what());
  } catch (const nlohmann::json::parse_error& e) {
    // The reader's own message quotes the offending bytes, which may not be valid UTF-8.
    return refusal(command, key,
                   "the argument record is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    // The reader stops at a number beyond a double's range in any key, ignored or not.
    return refusal(command, key, "the argument record holds a number too large to read");
  } catch (const nlohmann::json::exception&) {
    // Any other library error, such as a type_error, becomes a general cannot-be-read refusal.
    return refusal(command, key, "the argument record cannot be read");
  }
  if (!args.is_object()) {
    return refusal(command, key, std::string("the argument record is a JSON ") + args.type_name() +
                                     ", not an object");
  }
  const auto found = args.find(key);
  // The reason repeats both names, e.g. "command open missing required key path".
  if (found == args.end()) {
    std::string reason = "command ";
    reason += command;
    reason += " missing required key ";
    reason += key;
    return refusal(command, key, reason);
  }
  return std::move(*found);
}

std::variant<std::string, ArgRefusal> as_text(std::variant<nlohmann::json, ArgRefusal> value, std::string_view command,
                                              std::string_view key) {
  if (auto* refused = std::get_if<ArgRefusal>(&value)) return std::move(*refused);
  auto& json = std::get<nlohmann::json>(value);
  // Moved out, not copied: a text may be long.
  if (json.is_string()) return std::move(json.get_ref<std::string&>());
  try {
    // For a value that is not a string, get<std::string> throws type_error, and the library's
    // message becomes the reason.
    return json.get<std::string>();
  } catch (const nlohmann::json::type_error& e) {
    return refusal(command, key, e.what());
  }
}

}  // namespace

nlohmann::json parse_call_args(CommandCall& call) {
  auto detached = call.take_detached_args();
  nlohmann::json record = nlohmann::json::parse(call.args());
  // Detached texts are merged only into an object record. For any other record they are dropped
  // and the not-an-object refusal follows. A detached key replaces the same key already in the
  // record.
  if (record.is_object()) {
    // Moved in, not copied: these are the long ones.
    for (auto& [key, text] : detached) record[key] = std::move(text);
  }
  // Bounds are checked after the merge, so the long texts sent beside the record are measured too.
  bounds::check_arguments(call.name(), record);
  return record;
}

std::variant<std::string, ArgRefusal> read_text_arg(std::string_view args_json, std::string_view command,
                                                    std::string_view key) {
  return as_text(read_json_arg(args_json, command, key), command, key);
}

std::variant<std::string, ArgRefusal> read_text_arg(CommandCall& call, std::string_view command, std::string_view key) {
  return as_text(read_json_arg(call, command, key), command, key);
}

ArgRefusal arg_refusal(std::string_view command, std::string_view key, std::string_view reason) {
  return refusal(command, key, reason);
}

std::variant<nlohmann::json, ArgRefusal> read_json_arg(std::string_view args_json, std::string_view command,
                                                       std::string_view key) {
  return read_json_arg_with([&] { return nlohmann::json::parse(args_json); }, command, key);
}

std::variant<nlohmann::json, ArgRefusal> read_json_arg(CommandCall& call, std::string_view command,
                                                       std::string_view key) {
  return read_json_arg_with([&] { return parse_call_args(call); }, command, key);
}

}  // namespace tallowby
