#pragma once

#include "watch/change_event.hpp"
#include "watch/channel.hpp"

namespace tallowby {

// What an event holds while it waits: its slot, the path list, each path's text and the list
// of components the path keeps, each block with the allocator's overhead.
template <>
struct ChannelWeight<ChangeItem> {
  static constexpr std::size_t heap(std::size_t n) { return n < 24 ? 32 : (n + 8 + 15) & ~std::size_t{15}; }
  static constexpr std::size_t text(std::size_t length) { return length > 15 ? heap(length + 1) : 0; }

  static std::size_t of(const ChangeItem& item) {
    const auto& paths = std::visit([](const auto& v) -> const std::vector<std::filesystem::path>& { return v.paths; }, item);
    std::size_t w = sizeof(ChangeItem) + 8 + heap(paths.capacity() * sizeof(std::filesystem::path));
    for (const auto& p : paths) {
      // The platform's own string: char here, wchar_t on Windows.
      const auto& s = p.native();
      using Char = std::filesystem::path::value_type;
      w += text(s.capacity() * sizeof(Char));
      const Char separator = std::filesystem::path::preferred_separator;
      std::size_t parts = !s.empty() && s.front() == separator ? 1 : 0;
      for (std::size_t start = 0; start < s.size();) {
        std::size_t end = s.find(separator, start);
        if (end == std::filesystem::path::string_type::npos) end = s.size();
        if (end > start) {
          ++parts;
          w += text((end - start) * sizeof(Char));
        }
        start = end + 1;
      }
      if (parts > 1) w += heap(16 + parts * (sizeof(std::filesystem::path) + 8));
    }
    return w;
  }
};

using ChangeSender = Sender<ChangeItem>;
using ChangeReceiver = Receiver<ChangeItem>;

inline std::pair<ChangeSender, ChangeReceiver> make_change_channel() { return make_channel<ChangeItem>(); }

}  // namespace tallowby
