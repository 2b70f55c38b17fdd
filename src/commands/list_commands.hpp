#pragma once
// The change list's host commands: `pick_save_path` (the desktop's save dialog),
// `save_text_file` (an atomic write) and `reveal_path` (show a path in the file manager,
// only inside a watched folder). The dialog and the file manager are the platform's; they
// come in as functions. What touches the file system is per platform
// (list_files_posix.cpp, list_files_windows.cpp); the rest is shared.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_call.hpp"
#include "commands/runtime.hpp"
#include "platform/watcher/watcher.hpp"

namespace tallowby {

// A folder as its watch is keyed, and which folder it was when the watch began: a folder
// deleted and replaced (by a link, say) under the same name is another folder.
struct WatchedFolder {
  std::filesystem::path path;
  // Device and inode; on Windows the volume serial number and the file index.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The folder now at `path`, or nothing when there is none.
  static std::optional<WatchedFolder> at(const std::filesystem::path& path);
  bool operator==(const WatchedFolder&) const = default;
};

// The folders being watched. Any thread may read it.
class WatchedFolders {
 public:
  using CurrentPaths = std::function<std::optional<std::vector<std::filesystem::path>>()>;
  void add(const WatchedFolder& folder);
  void remove(const std::filesystem::path& folder);
  // Where the watcher's subscriptions are now, when it follows its folders: list() then gives
  // each recorded folder at the path it was followed to, and none whose watch ended.
  void follow(CurrentPaths current);
  std::vector<WatchedFolder> list() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, WatchedFolder> folders_;
  CurrentPaths current_;
};

// A watcher that notes in `record` what it watches once the inner one has succeeded.
std::unique_ptr<Watcher> record_watched_folders(std::unique_ptr<Watcher> inner, std::shared_ptr<WatchedFolders> record);

// Writes `text` to the absolute `path` atomically: a new file in the same folder, synced,
// then renamed over the target (which keeps its permissions). Answers "" or why it failed;
// a failure leaves the old file as it was and no new file behind.
std::string save_text_file(const std::filesystem::path& path, std::string_view text);

// Writes `text` as `name` (a bare file name) into `chosen`, atomically as save_text_file does,
// only while that folder is still the one the dialog saw: a folder swapped for another (or for
// a link to one) since is refused with kFolderReplaced. Answers "" or why it failed.
std::string save_into_folder(const WatchedFolder& chosen, const std::filesystem::path& name, std::string_view text);
inline constexpr const char* kFolderReplaced = "the folder chosen in the save dialog has been replaced since";

enum class RevealPlace { Inside, Outside, Missing };
struct RevealTarget {
  RevealPlace place = RevealPlace::Outside;
  std::filesystem::path path;  // the entry itself in its real folder, when Inside
};

// Where `path` is, judged by real paths: its folder resolved (links and ".." followed), the
// entry itself not followed, so a link inside a watched folder shows as the link. A watched
// folder counts only while the folder at its path is still the one the watch began on.
RevealTarget locate_reveal_path(const std::filesystem::path& path, const std::vector<WatchedFolder>& folders);

// What the desktop does for these commands; each is started on the UI thread, and calls its
// `done` exactly once, from any thread.
struct DesktopActions {
  // `done` gets the chosen path, or "" when the dialog was cancelled.
  std::function<void(const std::string& suggested_name, std::function<void(std::string)> done)> pick_save_path;
  // `done` gets "" once the file manager shows the path, or why it could not.
  std::function<void(const std::filesystem::path& path, std::function<void(std::string)> done)> reveal;
};

class ListCommands {
 public:
  ListCommands(std::shared_ptr<WatchedFolders> watched, DesktopActions desktop);
  ~ListCommands();
  ListCommands(const ListCommands&) = delete;
  ListCommands& operator=(const ListCommands&) = delete;

  // Takes the call when it is one of these commands (answering now or later) and answers true.
  bool dispatch(std::unique_ptr<CommandCall>& call);

  // Lets `save_text_file` write to `path` as if the save dialog had picked it (tests): only
  // while the folder at its parent's path is the one there now.
  void allow_save_path(const std::filesystem::path& path);

 private:
  void pick_save_path(std::unique_ptr<CommandCall>& call);
  void save(std::unique_ptr<CommandCall>& call);
  void reveal(std::unique_ptr<CommandCall>& call);

  std::shared_ptr<WatchedFolders> watched_;
  DesktopActions desktop_;
  std::mutex picked_mutex_;
  // Each path picked in the save dialog, with the folder it was in then.
  std::map<std::filesystem::path, WatchedFolder> picked_;
  // One save dialog at a time.
  std::atomic<bool> picking_{false};
  // Writes happen here, off the UI thread; declared last so it ends first.
  WorkerPool writer_{1};
};

}  // namespace tallowby
