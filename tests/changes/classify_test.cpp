/*
 * Checks how classify_change turns an event's kind, and for plain modifies the entry on disk, into
 * a label and a flag saying whether the change sounds. Only the broad kinds sound: create of any
 * entry, modify of any kind on a non-folder, rename to a name, and remove of any entry. Narrower
 * kinds get their own label without a sound, or no label at all. The later tests show the disk is
 * read at each call, and that an event's third field marks a written entry as a file without any
 * look at the disk.
 */
#include "changes/classify.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tallowby {
namespace {

TEST(ClassifyChange, EveryKind) {
  test::TempDir dir;
  const auto folder = dir.mkdirs("folder");
  const auto file = dir.write("file");
  // A link to a folder counts as a folder, so classification follows links. A dangling link cannot
  // be followed.
  std::filesystem::create_directory_symlink(folder, dir / "link-to-folder");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  // Never created, so it stands for an entry already gone when the event is classified.
  const std::filesystem::path missing = dir / "missing";

  struct Case {
    const char* what;
    ChangeKind kind;
    std::vector<std::filesystem::path> paths;
    Classification expected;
  };
  // Open is labelled only with mode Any. Plain modify sounds for anything that is not a folder
  // now, including a missing path or a dangling link, and only the first path is looked at. Of the
  // data changes only Content gets a label. Of the renames only To is labelled and sounds. Remove
  // with Other gets no label, though create with Other does.
  const std::vector<Case> cases = {
      {"access open, any mode", AccessKind{AccessSub::Open, AccessMode::Any}, {file}, {"打开文件", false}},
      {"access open, a specific mode", AccessKind{AccessSub::Open, AccessMode::Write}, {file}, {"", false}},
      {"access read", AccessKind{AccessSub::Read, AccessMode::Any}, {file}, {"", false}},
      {"access close", AccessKind{AccessSub::Close, AccessMode::Any}, {file}, {"", false}},
      {"access any", AccessKind{}, {file}, {"", false}},
      {"create any", CreateKind{EntrySub::Any}, {file}, {"创建文件/文件夹", true}},
      {"create file", CreateKind{EntrySub::File}, {file}, {"创建文件", false}},
      {"create folder", CreateKind{EntrySub::Folder}, {folder}, {"创建文件夹", false}},
      {"create other", CreateKind{EntrySub::Other}, {file}, {"创建文件/文件夹2", false}},
      {"modify any, no path", ModifyKind{}, {}, {"", false}},
      {"modify any, a folder", ModifyKind{}, {folder}, {"", false}},
      {"modify any, a link to a folder", ModifyKind{}, {dir / "link-to-folder"}, {"", false}},
      {"modify any, a file", ModifyKind{}, {file}, {"修改文件", true}},
      {"modify any, already deleted", ModifyKind{}, {missing}, {"修改文件", true}},
      {"modify any, a dangling link", ModifyKind{}, {dir / "dangling"}, {"修改文件", true}},
      {"modify any, only the first path counts", ModifyKind{}, {file, folder}, {"修改文件", true}},
      {"modify data content", ModifyKind{ModifySub::Data, DataChange::Content}, {file}, {"修改文件内容", false}},
      {"modify data size", ModifyKind{ModifySub::Data, DataChange::Size}, {file}, {"", false}},
      {"modify data any", ModifyKind{ModifySub::Data, DataChange::Any}, {file}, {"", false}},
      {"modify data other", ModifyKind{ModifySub::Data, DataChange::Other}, {file}, {"", false}},
      {"rename to", ModifyKind{ModifySub::Name, DataChange::Any, RenameMode::To}, {file}, {"修改文件名称", true}},
      {"rename from", ModifyKind{ModifySub::Name, DataChange::Any, RenameMode::From}, {file}, {"", false}},
      {"rename both", ModifyKind{ModifySub::Name, DataChange::Any, RenameMode::Both}, {file, missing}, {"", false}},
      {"rename any", ModifyKind{ModifySub::Name, DataChange::Any, RenameMode::Any}, {file}, {"", false}},
      {"rename other", ModifyKind{ModifySub::Name, DataChange::Any, RenameMode::Other}, {file}, {"", false}},
      {"modify metadata", ModifyKind{ModifySub::Metadata}, {file}, {"", false}},
      {"modify other", ModifyKind{ModifySub::Other}, {file}, {"", false}},
      {"remove any", RemoveKind{EntrySub::Any}, {missing}, {"删除文件/文件夹", true}},
      {"remove file", RemoveKind{EntrySub::File}, {missing}, {"删除文件", false}},
      {"remove folder", RemoveKind{EntrySub::Folder}, {missing}, {"删除文件夹", false}},
      {"remove other", RemoveKind{EntrySub::Other}, {missing}, {"", false}},
      {"any", AnyKind{}, {file}, {"", false}},
      {"other", OtherKind{}, {file}, {"", false}},
  };
  // Each case is a fresh event, and c.what names the failing case in the output.
  for (const auto& c : cases) {
    const auto got = classify_change(ChangeEvent{c.kind, c.paths});
    EXPECT_EQ(got.label, c.expected.label) << c.what;
    EXPECT_EQ(got.sounds, c.expected.sounds) << c.what;
  }
}

// The same event gives two answers once the name changes from a folder to a file, so nothing is
// cached between calls.
TEST(ClassifyChange, LooksAtTheFileSystemWhenClassifying) {
  test::TempDir dir;
  const auto path = dir.mkdirs("was-a-folder");
  const ChangeEvent event{kinds::modified, {path}};
  EXPECT_EQ(classify_change(event).label, "");
  std::filesystem::remove(path);
  dir.write("was-a-folder");
  EXPECT_EQ(classify_change(event).label, "修改文件");
}

// A report of data written was a file's when it was made: whatever holds the name by now.
TEST(ClassifyChange, AWrittenEntryIsAFileWithoutALookAtTheDisk) {
  test::TempDir dir;
  const auto path = dir.mkdirs("now-a-folder");
  // The path is a folder now, yet the written flag makes it a file, and the change sounds.
  EXPECT_EQ(classify_change(ChangeEvent{kinds::modified, {path}, true}).label, "修改文件");
  EXPECT_TRUE(classify_change(ChangeEvent{kinds::modified, {path}, true}).sounds);
  // The flag does not supply a path: with none there is still no label.
  EXPECT_EQ(classify_change(ChangeEvent{kinds::modified, {}, true}).label, "");
  // Without the flag the disk is read, finds a folder, and gives no label.
  EXPECT_EQ(classify_change(ChangeEvent{kinds::modified, {path}, false}).label, "");
}

}  // namespace
}  // namespace tallowby
