// The record walker on buffers laid out as the system lays out FILE_NOTIFY_INFORMATION.
#include "platform/watcher/notify_records.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tallowby {
namespace {

// Builds a completed read's buffer: each record DWORD-aligned, the last one's next offset 0.
class RecordBuffer {
 public:
  // Patches the previous record's NextEntryOffset to point at this one, then writes the new record
  // with a next offset of 0, so the last record added always ends the chain.
  RecordBuffer& add(DWORD action, std::u16string_view name) {
    const std::size_t at = bytes_.size();
    if (last_ != npos) set_dword(last_ + offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset), static_cast<DWORD>(at - last_));
    // Header bytes up to FileName plus the name in bytes, rounded up to a multiple of 4; e.g.
    // "a.txt" is 12 + 5*2 = 22, stored in 24 bytes.
    const std::size_t size = (offsetof(FILE_NOTIFY_INFORMATION, FileName) + name.size() * sizeof(char16_t) + 3) & ~std::size_t{3};
    // The resize fills the padding with zero bytes.
    bytes_.resize(at + size);
    set_dword(at + offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset), 0);
    set_dword(at + offsetof(FILE_NOTIFY_INFORMATION, Action), action);
    set_dword(at + offsetof(FILE_NOTIFY_INFORMATION, FileNameLength), static_cast<DWORD>(name.size() * sizeof(char16_t)));
    std::memcpy(bytes_.data() + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), name.data(), name.size() * sizeof(char16_t));
    last_ = at;
    return *this;
  }
  // memcpy writes a DWORD at any byte offset without relying on the vector's alignment.
  void set_dword(std::size_t at, DWORD value) { std::memcpy(bytes_.data() + at, &value, sizeof value); }
  std::span<const std::byte> span() const { return bytes_; }
  // Mutable access lets a test append bytes after the last record.
  std::vector<std::byte>& bytes() { return bytes_; }

 private:
  // `last_` holds npos until the first record, so the first add patches no earlier offset.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<std::byte> bytes_;
  std::size_t last_ = npos;
};

TEST(NotifyRecords, WalksEveryRecordUpToTheLast) {
  RecordBuffer buffer;
  buffer.add(FILE_ACTION_ADDED, u"a.txt")
      .add(FILE_ACTION_RENAMED_OLD_NAME, u"sub\\Grüße.txt")
      .add(FILE_ACTION_RENAMED_NEW_NAME, u"sub\\文件 😀.txt")
      .add(FILE_ACTION_REMOVED, u"x");
  const std::vector<NotifyRecord> expected = {
      {FILE_ACTION_ADDED, u"a.txt"},
      {FILE_ACTION_RENAMED_OLD_NAME, u"sub\\Grüße.txt"},
      {FILE_ACTION_RENAMED_NEW_NAME, u"sub\\文件 😀.txt"},
      {FILE_ACTION_REMOVED, u"x"},
  };
  EXPECT_EQ(walk_notify_records(buffer.span()), expected);
}

TEST(NotifyRecords, TheLastRecordEndsTheWalkWhateverFollows) {
  RecordBuffer buffer;
  buffer.add(FILE_ACTION_MODIFIED, u"only");
  // Leftovers of an earlier, longer read stay in a reused buffer after the last record.
  const std::size_t end = buffer.bytes().size();
  RecordBuffer stale;
  stale.add(FILE_ACTION_ADDED, u"stale");
  // The stale record sits past the last record's zero next offset, where a reused buffer would
  // keep old data.
  buffer.bytes().insert(buffer.bytes().end(), stale.bytes().begin(), stale.bytes().end());
  EXPECT_EQ(walk_notify_records(buffer.span()), (std::vector<NotifyRecord>{{FILE_ACTION_MODIFIED, u"only"}}));
  // The same walk over only the real bytes gives the same single record.
  EXPECT_EQ(walk_notify_records(buffer.span().first(end)).size(), 1u);
}

TEST(NotifyRecords, EmptyAndCraftedBuffersGiveWhatIsSafelyThere) {
  EXPECT_TRUE(walk_notify_records({}).empty());

  RecordBuffer cut;
  cut.add(FILE_ACTION_ADDED, u"first").add(FILE_ACTION_ADDED, u"second-name");
  const auto whole = cut.span();

  RecordBuffer looping;
  looping.add(FILE_ACTION_ADDED, u"a").add(FILE_ACTION_ADDED, u"b");
  // The first record's next offset becomes 4, less than a header, so the walk must stop after it
  // instead of landing inside itself.
  looping.set_dword(offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset), 4);  // points inside itself

  RecordBuffer long_name;
  long_name.add(FILE_ACTION_ADDED, u"abc");
  // A name length of 2^30 bytes reaches past the buffer, so not even this record may be read.
  long_name.set_dword(offsetof(FILE_NOTIFY_INFORMATION, FileNameLength), 1u << 30);

  RecordBuffer beyond;
  beyond.add(FILE_ACTION_ADDED, u"a");
  // An offset past the end ends the walk after the first record.
  beyond.set_dword(offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset), 0xFFFFFFF0u);

  struct Case {
    const char* what;
    std::span<const std::byte> bytes;
    std::vector<NotifyRecord> expected;
  };
  const std::vector<Case> cases = {
      {"shorter than one header", whole.first(8), {}},
      {"second record's name cut short", whole.first(whole.size() - 4), {{FILE_ACTION_ADDED, u"first"}}},
      {"next offset that does not move past the header", looping.span(), {{FILE_ACTION_ADDED, u"a"}}},
      {"name longer than the buffer", long_name.span(), {}},
      {"next offset past the end", beyond.span(), {{FILE_ACTION_ADDED, u"a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_notify_records(c.bytes), c.expected) << c.what;
}

TEST(NotifyRecords, NamesKeepUnitsThatAreNotValidUtf16) {
  // 0xD800 is a high surrogate with no low one after it; the walker keeps it as a raw unit.
  const std::u16string lone = {u'b', u'a', u'd', char16_t{0xD800}, u'.', u't'};
  RecordBuffer buffer;
  buffer.add(FILE_ACTION_ADDED, lone);
  EXPECT_EQ(walk_notify_records(buffer.span()), (std::vector<NotifyRecord>{{FILE_ACTION_ADDED, lone}}));
}

TEST(NotifyRecords, FiveActionsMapToFiveKinds) {
  struct Case {
    DWORD action;
    std::optional<ChangeKind> kind;
  };
  const std::vector<Case> cases = {
      {FILE_ACTION_ADDED, kinds::created},
      {FILE_ACTION_REMOVED, kinds::removed},
      {FILE_ACTION_MODIFIED, kinds::modified},
      {FILE_ACTION_RENAMED_OLD_NAME, kinds::renamed_from},
      {FILE_ACTION_RENAMED_NEW_NAME, kinds::renamed_to},
      {0, std::nullopt},
      {6, std::nullopt},
      {0xFFFFFFFFu, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_for_action(c.action), c.kind) << c.action;
}

}  // namespace
}  // namespace tallowby
