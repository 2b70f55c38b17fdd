/*
 * Maps a change event's kind to the label the page shows and to whether it plays the sound. It
 * does this by visiting the kind variant with Classifier, which holds on to the event for the
 * cases that need its paths or flags. Kinds with nothing to show return an empty label and no
 * sound.
 */
#include "changes/classify.hpp"

#include <filesystem>
#include <system_error>

namespace tallowby {
namespace {

// Only the first path is checked, and only at classification time, so a folder that is already
// gone reads as not a folder.
bool names_directory(const ChangeEvent& event) {
  if (event.paths.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(event.paths.front(), ec);  // follows links; errors count as "no"
}

struct Classifier {
  const ChangeEvent& event;

  Classification operator()(const AccessKind& k) const {
    if (k.sub == AccessSub::Open && k.mode == AccessMode::Any) return {"打开文件", false};
    return {"", false};
  }
  Classification operator()(const CreateKind& k) const {
    switch (k.sub) {
      // Only the generic Any kinds of create and remove sound. The file and folder kinds carry
      // labels but stay silent.
      case EntrySub::Any: return {"创建文件/文件夹", true};
      case EntrySub::File: return {"创建文件", false};
      case EntrySub::Folder: return {"创建文件夹", false};
      case EntrySub::Other: return {"创建文件/文件夹2", false};
    }
    return {"", false};
  }
  Classification operator()(const ModifyKind& k) const {
    switch (k.sub) {
      case ModifySub::Any:
        if (event.paths.empty()) return {"", false};
        // A generic modification of a directory is dropped unless content_written is set. With
        // that flag it still gets the label and the sound.
        if (!event.content_written && names_directory(event)) return {"", false};
        return {"修改文件", true};
      case ModifySub::Data: return {k.data == DataChange::Content ? "修改文件内容" : "", false};
      case ModifySub::Name:
        // Only the To side of a rename is labelled and sounds.
        if (k.rename == RenameMode::To) return {"修改文件名称", true};
        return {"", false};
      case ModifySub::Metadata:
      case ModifySub::Other: return {"", false};
    }
    return {"", false};
  }
  Classification operator()(const RemoveKind& k) const {
    switch (k.sub) {
      case EntrySub::Any: return {"删除文件/文件夹", true};
      case EntrySub::File: return {"删除文件", false};
      case EntrySub::Folder: return {"删除文件夹", false};
      case EntrySub::Other: return {"", false};
    }
    return {"", false};
  }
  Classification operator()(const AnyKind&) const { return {"", false}; }
  Classification operator()(const OtherKind&) const { return {"", false}; }
};

}  // namespace

// Adding an alternative to the kind variant without an overload here fails to compile.
Classification classify_change(const ChangeEvent& event) { return std::visit(Classifier{event}, event.kind); }

}  // namespace tallowby
