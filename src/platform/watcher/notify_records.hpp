#pragma once
// The records of one completed directory-change read, walked without the system's headers:
// FILE_NOTIFY_INFORMATION is offset of the next record, action, name length in bytes, then
// the name in UTF-16, relative to the watched folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "watch/change_event.hpp"

namespace tallowby {

struct NotifyRecord {
  std::uint32_t action = 0;
  std::u16string name;
  bool operator==(const NotifyRecord&) const = default;
};

// Byte offsets inside one record.
inline constexpr std::size_t kNotifyNextOffset = 0;
inline constexpr std::size_t kNotifyActionOffset = 4;
inline constexpr std::size_t kNotifyNameLengthOffset = 8;
inline constexpr std::size_t kNotifyNameOffset = 12;

// Every record from the start of `bytes` up to the one whose next offset is 0. The walk stays
// inside `bytes`: a record or name that would reach past the end, or a next offset that does
// not move forward, ends it.
std::vector<NotifyRecord> walk_notify_records(std::span<const std::byte> bytes);

// The event kind of a record's action, or nothing for an action outside the five we report.
std::optional<ChangeKind> kind_for_action(std::uint32_t action);

}  // namespace tallowby
