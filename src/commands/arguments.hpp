#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace tallowby {

struct ArgRefusal {
  std::string text;
};

// Reads `key` of a JSON argument record as text, or gives the refusal text for the call:
// "invalid args `KEY` for command `NAME`: REASON".
std::variant<std::string, ArgRefusal> read_text_arg(std::string_view args_json, std::string_view command,
                                                    std::string_view key);

}  // namespace tallowby
