#pragma once
// What the file-system watcher reports: changes and errors, as they travel the change channel.

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallowby {

enum class AccessSub { Any, Read, Open, Close, Other };
enum class AccessMode { Any, Execute, Read, Write, Other };
enum class EntrySub { Any, File, Folder, Other };  // create and remove
enum class ModifySub { Any, Data, Metadata, Name, Other };
enum class DataChange { Any, Size, Content, Other };
enum class RenameMode { Any, To, From, Both, Other };

// Each level is read only as far as the level above allows: `mode` only for an open,
// `data` only for modify-data, `rename` only for modify-name.
struct AccessKind {
  AccessSub sub = AccessSub::Any;
  AccessMode mode = AccessMode::Any;
  bool operator==(const AccessKind&) const = default;
};
struct CreateKind {
  EntrySub sub = EntrySub::Any;
  bool operator==(const CreateKind&) const = default;
};
struct ModifyKind {
  ModifySub sub = ModifySub::Any;
  DataChange data = DataChange::Any;
  RenameMode rename = RenameMode::Any;
  bool operator==(const ModifyKind&) const = default;
};
struct RemoveKind {
  EntrySub sub = EntrySub::Any;
  bool operator==(const RemoveKind&) const = default;
};
struct AnyKind {
  bool operator==(const AnyKind&) const = default;
};
struct OtherKind {
  bool operator==(const OtherKind&) const = default;
};

using ChangeKind = std::variant<AnyKind, AccessKind, CreateKind, ModifyKind, RemoveKind, OtherKind>;

// The five kinds our watcher backends produce.
namespace kinds {
inline constexpr ChangeKind created = CreateKind{};
inline constexpr ChangeKind removed = RemoveKind{};
inline constexpr ChangeKind modified = ModifyKind{};
inline constexpr ChangeKind renamed_from = ModifyKind{.sub = ModifySub::Name, .rename = RenameMode::From};
inline constexpr ChangeKind renamed_to = ModifyKind{.sub = ModifySub::Name, .rename = RenameMode::To};
}  // namespace kinds

struct ChangeEvent {
  ChangeKind kind;
  std::vector<std::filesystem::path> paths;  // absolute
  // The watcher saw data written to the entry, so it was a file, not a folder, when reported:
  // classifying needs no look at the disk. A hint only, not part of what changed.
  bool content_written = false;
  bool operator==(const ChangeEvent& other) const { return kind == other.kind && paths == other.paths; }
};

enum class WatchErrorKind { Generic, Io, PathNotFound, WatchNotFound, InvalidConfig, MaxFilesWatch };

// What became of a watched folder itself. The page is told, so it never shows a watch that
// has ended or a path that is gone.
enum class FolderFate {
  None,        // the error is not about a watched folder's fate
  Moved,       // it (or a folder above it) moved: the watch goes on at `now`
  MovedAway,   // it moved where the watcher cannot follow: the watch ended
  Deleted,     // the watch ended
  Unreadable,  // the watch goes on, blind to what the folder's listing would show
  Readable,    // readable again: what it holds is watched again
};

struct WatchError {
  WatchError() = default;
  WatchError(WatchErrorKind kind_, std::string message_ = {}, std::vector<std::filesystem::path> paths_ = {},
             FolderFate fate_ = FolderFate::None, std::filesystem::path now_ = {})
      : kind(kind_), message(std::move(message_)), paths(std::move(paths_)), fate(fate_), now(std::move(now_)) {}

  WatchErrorKind kind = WatchErrorKind::Generic;
  std::string message;  // the generic message, or the operating system's error for Io
  std::vector<std::filesystem::path> paths;
  FolderFate fate = FolderFate::None;
  std::filesystem::path now;  // Moved: where the folder is now, as its watch is filed
  bool operator==(const WatchError&) const = default;
};

// Whether the watch of the folder ended with this fate.
inline bool ends_watch(FolderFate fate) { return fate == FolderFate::MovedAway || fate == FolderFate::Deleted; }

// Diagnostic form: the kind, its message where it has one, and the paths.
std::string describe(const WatchError& error);

using ChangeItem = std::variant<ChangeEvent, WatchError>;

}  // namespace tallowby
