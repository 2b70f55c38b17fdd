#pragma once
// What the page hears of a drop: "drag-enter" and "drag-drop" carry {paths}, "drag-leave" null.

#include <string>
#include <vector>

namespace tallowby::shell {

inline constexpr const char* kDragEnterPayload = R"({"paths":[]})";
inline constexpr const char* kDragLeavePayload = "null";

// The "drag-drop" payload for the paths kept from a drop, in drop order.
std::string drop_event_payload(const std::vector<std::string>& paths);

}  // namespace tallowby::shell
