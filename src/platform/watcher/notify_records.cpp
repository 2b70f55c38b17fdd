/*
 * Turns the packed records of one directory-change read into name and action pairs, and maps each
 * action code to the change kind reported for it.
 */
#include "platform/watcher/notify_records.hpp"

#include <cstring>

namespace tallowby {
namespace {

// memcpy reads the field even where `at` is not aligned for a uint32_t.
std::uint32_t read_u32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

std::vector<NotifyRecord> walk_notify_records(std::span<const std::byte> bytes) {
  std::vector<NotifyRecord> records;
  std::size_t at = 0;
  while (at + kNotifyNameOffset <= bytes.size()) {
    const std::uint32_t next = read_u32(bytes, at + kNotifyNextOffset);
    const std::uint32_t name_bytes = read_u32(bytes, at + kNotifyNameLengthOffset);
    const std::size_t name_at = at + kNotifyNameOffset;
    // The loop condition keeps name_at at most bytes.size(), so this subtraction cannot wrap.
    if (name_bytes > bytes.size() - name_at) break;
    NotifyRecord record;
    record.action = read_u32(bytes, at + kNotifyActionOffset);
    // An odd byte count loses its last byte: a name_bytes of 7 gives 3 characters, copying 6
    // bytes.
    record.name.resize(name_bytes / sizeof(char16_t));
    std::memcpy(record.name.data(), bytes.data() + name_at, record.name.size() * sizeof(char16_t));
    records.push_back(std::move(record));
    // A next below 12 would land inside the current header, so the walk ends there.
    if (next == 0 || next < kNotifyNameOffset || next > bytes.size() - at) break;
    at += next;
  }
  return records;
}

std::optional<ChangeKind> kind_for_action(std::uint32_t action) {
  switch (action) {
    case 1: return kinds::created;       // FILE_ACTION_ADDED
    case 2: return kinds::removed;       // FILE_ACTION_REMOVED
    case 3: return kinds::modified;      // FILE_ACTION_MODIFIED
    case 4: return kinds::renamed_from;  // FILE_ACTION_RENAMED_OLD_NAME
    case 5: return kinds::renamed_to;    // FILE_ACTION_RENAMED_NEW_NAME
    default: return std::nullopt;
  }
}

}  // namespace tallowby
