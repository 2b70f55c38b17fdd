#pragma once

#include "watch/change_event.hpp"
#include "watch/channel.hpp"

namespace tallowby {

// An event's heap share: the path list and each path's text, with allocator overhead.
template <>
struct ChannelWeight<ChangeItem> {
  static std::size_t of(const ChangeItem& item) {
    constexpr std::size_t kAllocation = 32;
    std::size_t w = sizeof(ChangeItem) + kAllocation;
    const auto& paths = std::visit([](const auto& v) -> const std::vector<std::filesystem::path>& { return v.paths; }, item);
    for (const auto& p : paths) w += sizeof(p) + 2 * kAllocation + p.native().capacity() * 2;
    return w;
  }
};

using ChangeSender = Sender<ChangeItem>;
using ChangeReceiver = Receiver<ChangeItem>;

inline std::pair<ChangeSender, ChangeReceiver> make_change_channel() { return make_channel<ChangeItem>(); }

}  // namespace tallowby
