/*
 * Builds the "drag-drop" payload {"paths": [...]} from the kept paths.
 */
#include "platform/shell/drop_event.hpp"

#include <nlohmann/json.hpp>

namespace tallowby::shell {

std::string drop_event_payload(const std::vector<std::string>& paths) { return nlohmann::json{{"paths", paths}}.dump(); }

}  // namespace tallowby::shell
