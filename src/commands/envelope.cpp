#include "commands/envelope.hpp"

#include <nlohmann/json.hpp>

namespace tallowby {

std::string envelope(std::uint64_t code, const nlohmann::json& data, std::string_view msg) {
  // nlohmann's object is a map sorted by key, which fixes the member order.
  nlohmann::json reply = nlohmann::json::object();
  reply["code"] = code;
  reply["msg"] = msg;
  reply["data"] = data;
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string text_reply_ok() { return envelope(kCodeOk, "", ""); }
std::string text_reply_failed(std::string_view msg) { return envelope(kCodeFailed, "", msg); }

}  // namespace tallowby
