#pragma once
// The reply envelope every command answers with: {"code":…,"data":…,"msg":…}, compact,
// keys in that order.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tallowby {

inline constexpr std::uint64_t kCodeOk = 0;
inline constexpr std::uint64_t kCodeFailed = 101;

std::string envelope(std::uint64_t code, const nlohmann::json& data, std::string_view msg);

// The watch commands' replies: `data` is the empty string either way.
std::string text_reply_ok();
std::string text_reply_failed(std::string_view msg);

}  // namespace tallowby
