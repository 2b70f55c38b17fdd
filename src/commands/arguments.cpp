#include "commands/arguments.hpp"

#include <nlohmann/json.hpp>

namespace tallowby {
namespace {

ArgRefusal refusal(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return {std::move(text)};
}

}  // namespace

std::variant<std::string, ArgRefusal> read_text_arg(std::string_view args_json, std::string_view command,
                                                    std::string_view key) {
  auto value = read_json_arg(args_json, command, key);
  if (auto* refused = std::get_if<ArgRefusal>(&value)) return std::move(*refused);
  try {
    return std::get<nlohmann::json>(value).get<std::string>();
  } catch (const nlohmann::json::type_error& e) {
    return refusal(command, key, e.what());
  }
}

ArgRefusal arg_refusal(std::string_view command, std::string_view key, std::string_view reason) {
  return refusal(command, key, reason);
}

std::variant<nlohmann::json, ArgRefusal> read_json_arg(std::string_view args_json, std::string_view command,
                                                       std::string_view key) {
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(args_json);
  } catch (const nlohmann::json::parse_error& e) {
    // The reader's own message quotes the offending bytes, which may not be valid UTF-8.
    return refusal(command, key,
                   "the argument record is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    // The reader stops at a number beyond a double's range in any key, ignored or not.
    return refusal(command, key, "the argument record holds a number too large to read");
  } catch (const nlohmann::json::exception&) {
    return refusal(command, key, "the argument record cannot be read");
  }
  if (!args.is_object()) {
    return refusal(command, key, std::string("the argument record is a JSON ") + args.type_name() +
                                     ", not an object");
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    std::string reason = "command ";
    reason += command;
    reason += " missing required key ";
    reason += key;
    return refusal(command, key, reason);
  }
  return std::move(*found);
}

}  // namespace tallowby
