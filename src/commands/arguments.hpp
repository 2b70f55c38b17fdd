#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "commands/command_call.hpp"

namespace tallowby {

// The call's argument record: args() parsed, with the values sent beside it put in their keys.
// Throws what nlohmann::json::parse throws, and bounds::BoundExceeded for an argument over its
// bound.
nlohmann::json parse_call_args(CommandCall& call);

struct ArgRefusal {
  std::string text;
};

// Reads `key` of a JSON argument record as text, or gives the refusal text for the call:
// "invalid args `KEY` for command `NAME`: REASON".
std::variant<std::string, ArgRefusal> read_text_arg(std::string_view args_json, std::string_view command,
                                                    std::string_view key);
// The same for a call's record, the values sent beside it included.
std::variant<std::string, ArgRefusal> read_text_arg(CommandCall& call, std::string_view command, std::string_view key);

// Reads `key` of a JSON argument record as it is, refused as read_text_arg refuses when the
// record cannot be read or the key is missing; the caller checks its type.
std::variant<nlohmann::json, ArgRefusal> read_json_arg(std::string_view args_json, std::string_view command,
                                                       std::string_view key);
// The same for a call's record, the values sent beside it included.
std::variant<nlohmann::json, ArgRefusal> read_json_arg(CommandCall& call, std::string_view command,
                                                       std::string_view key);
// The refusal for a value of the wrong type.
ArgRefusal arg_refusal(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace tallowby
