/*
 * Carries out the list commands shared by all platforms: a record of the folders being watched,
 * and the dispatch of `pick_save_path`, `save_text_file` and `reveal_path`. RecordingWatcher wraps
 * the real watcher and writes each successful watch or unwatch into a WatchedFolders record. The
 * record reaches that watcher through a shared Link to learn where its folders are now. A picked
 * save path is stored with the identity of its folder, and `save_text_file` writes only to such a
 * path, on the single writer thread. `reveal_path` checks the path against the record's current
 * list before the desktop shows it.
 */
#include "commands/list_commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/call_bounds.hpp"
#include "commands/dispatch.hpp"
#include "commands/envelope.hpp"
#include "watch/path_text.hpp"

namespace tallowby {
namespace fs = std::filesystem;

// ---- the record of watched folders ----

void WatchedFolders::add(const WatchedFolder& folder) {
  const std::lock_guard lock(mutex_);
  // A second watch on the same key replaces the stored identity with the one seen now.
  folders_.insert_or_assign(folder.path, folder);
}

void WatchedFolders::remove(const fs::path& folder) {
  const std::lock_guard lock(mutex_);
  // Gets the same resolved key that watch() passed to add(), so the entry it made is the one
  // erased.
  folders_.erase(folder);
}

void WatchedFolders::follow(CurrentPaths current) {
  const std::lock_guard lock(mutex_);
  current_ = std::move(current);
}

// Copies everything under the lock and calls `current` only after releasing it, so the watcher is
// never called while mutex_ is held.
std::vector<WatchedFolder> WatchedFolders::list() const {
  std::vector<WatchedFolder> recorded;
  CurrentPaths current;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [path, folder] : folders_) recorded.push_back(folder);
    current = current_;
  }
  // With no follower, or a follower whose watcher is gone, the record stands as recorded.
  const auto paths = current ? current() : std::nullopt;
  if (!paths) return recorded;
  // A folder counts where it is now, and only while it is the folder its watch began on.
  std::vector<WatchedFolder> out;
  for (const auto& path : *paths) {
    // Matched by device and inode, not by path. If a watched /a was renamed to /b, the watcher
    // reports /b, and /b has the recorded identity, so the folder is listed at /b.
    const auto now = WatchedFolder::at(path);
    if (!now) continue;
    const bool known = std::any_of(recorded.begin(), recorded.end(), [&](const WatchedFolder& folder) {
      return folder.device == now->device && folder.inode == now->inode;
    });
    if (known) out.push_back(*now);
  }
  return out;
}

namespace {

class RecordingWatcher final : public Watcher {
 public:
  // How the record asks where the folders are now; it may outlive the watcher (tests).
  struct Link {
    // Guards `inner`; the destructor clears it under this lock, so the follower never calls a
    // destroyed watcher.
    std::mutex mutex;
    Watcher* inner = nullptr;
  };

  RecordingWatcher(std::unique_ptr<Watcher> inner, std::shared_ptr<WatchedFolders> record)
      : inner_(std::move(inner)), record_(std::move(record)), link_(std::make_shared<Link>()) {
    link_->inner = inner_.get();
  }
  ~RecordingWatcher() override {
    const std::lock_guard lock(link_->mutex);
    link_->inner = nullptr;
  }
  RecordingWatcher(const RecordingWatcher&) = delete;
  RecordingWatcher& operator=(const RecordingWatcher&) = delete;

  std::shared_ptr<Link> link() const { return link_; }

  WatchResult watch(const fs::path& path, RecursiveMode mode) override {
    auto result = inner_->watch(path, mode);
    if (result) {
      // Recorded only after the inner watch succeeds; if the folder cannot be stat'd, nothing is
      // recorded but the result still goes back.
      if (auto key = resolve_watch_path(path)) {
        if (auto folder = WatchedFolder::at(*key)) record_->add(*folder);
      }
    }
    return result;
  }

  WatchResult unwatch(const fs::path& path) override {
    auto result = inner_->unwatch(path);
    if (result) {
      if (auto key = resolve_watch_path(path)) record_->remove(*key);
    }
    return result;
  }

  void set_ignore_patterns(SharedIgnorePatterns patterns) override { inner_->set_ignore_patterns(std::move(patterns)); }
  std::optional<std::vector<fs::path>> watched_folders() override { return inner_->watched_folders(); }

 private:
  std::unique_ptr<Watcher> inner_;
  std::shared_ptr<WatchedFolders> record_;
  std::shared_ptr<Link> link_;
};

// ---- command plumbing ----

struct Args {
  nlohmann::json record;
  // Empty means the record parsed and every requested key holds a string.
  std::string refusal;
};

// The argument record, read once (the text to save may be large), with every key a string.
Args read_args(CommandCall& call, std::string_view command, std::initializer_list<std::string_view> keys) {
  Args args;
  try {
    args.record = parse_call_args(call);
  } catch (const bounds::BoundExceeded& e) {
    args.refusal = arg_refusal(command, e.key(), e.what()).text;
    return args;
  } catch (const nlohmann::json::exception&) {
    // A parse error is reported against the first key, so `keys` must not be empty.
    args.refusal = arg_refusal(command, *keys.begin(), "the argument record is not valid JSON").text;
    return args;
  }
  for (const auto key : keys) {
    if (!args.record.is_object()) {
      args.refusal = arg_refusal(command, key, "the argument record is not an object").text;
      return args;
    }
    const auto found = args.record.find(key);
    if (found == args.record.end()) {
      args.refusal = arg_refusal(command, key, "missing").text;
      return args;
    }
    if (!found->is_string()) {
      args.refusal = arg_refusal(command, key, std::string("a JSON ") + found->type_name() + ", not a string").text;
      return args;
    }
  }
  return args;
}

// Maps success to an answer and failure to a refusal.
void settle(CommandCall& call, bool ok, std::string text) noexcept { deliver(call, !ok, std::move(text)); }

}  // namespace

std::unique_ptr<Watcher> record_watched_folders(std::unique_ptr<Watcher> inner, std::shared_ptr<WatchedFolders> record) {
  auto watcher = std::make_unique<RecordingWatcher>(std::move(inner), record);
  // The closure holds only the Link, not the watcher, so the record may outlive it.
  record->follow([link = watcher->link()]() -> std::optional<std::vector<fs::path>> {
    const std::lock_guard lock(link->mutex);
    if (link->inner == nullptr) return std::nullopt;
    return link->inner->watched_folders();
  });
  return watcher;
}

ListCommands::ListCommands(std::shared_ptr<WatchedFolders> watched, DesktopActions desktop)
    : watched_(std::move(watched)), desktop_(std::move(desktop)) {}

ListCommands::~ListCommands() { writer_.join(); }

void ListCommands::allow_save_path(const fs::path& path) {
  // Normalised so that the key matches the lookup in save(), which normalises the same way.
  const fs::path normal = path.lexically_normal();
  auto folder = WatchedFolder::at(normal.parent_path());
  if (!folder) return;  // a save there would fail anyway
  const std::lock_guard lock(picked_mutex_);
  picked_.insert_or_assign(normal, *folder);
}

bool ListCommands::dispatch(std::unique_ptr<CommandCall>& call) {
  const std::string& name = call->name();
  try {
    if (name == "pick_save_path") {
      pick_save_path(call);
    } else if (name == "save_text_file") {
      save(call);
    } else if (name == "reveal_path") {
      reveal(call);
    } else {
      return false;
    }
  } catch (const std::exception& e) {
    // A call not yet handed on is still ours to answer.
    if (call) settle(*call, false, std::string("command `") + call->name() + "` failed: " + e.what());
  }
  return true;
}

void ListCommands::pick_save_path(std::unique_ptr<CommandCall>& call) {
  const Args args = read_args(*call, "pick_save_path", {"suggested_name"});
  if (!args.refusal.empty()) return settle(*call, false, args.refusal);
  // Only a name is offered: a folder in it would steer the dialog elsewhere.
  const std::string suggested = path_to_text(path_from_text(args.record["suggested_name"].get<std::string>()).filename());
  if (!desktop_.pick_save_path) return settle(*call, true, text_reply_failed("no save dialog here"));
  // A dialog is open already: this call gets what a cancelled one gets.
  if (picking_.exchange(true)) return settle(*call, true, envelope(kCodeOk, "", ""));
  std::shared_ptr<CommandCall> shared(std::move(call));
  try {
    desktop_.pick_save_path(suggested, [this, shared](std::string picked) {
      // The pick is allowed before the answer is sent, so a save sent as soon as the page has the
      // path finds it.
      if (!picked.empty()) allow_save_path(path_from_text(picked));
      picking_ = false;
      settle(*shared, true, envelope(kCodeOk, picked, ""));
    });
  } catch (...) {
    // Cleared again so that a later dialog can still open after the desktop call throws.
    picking_ = false;
    throw;
  }
}

void ListCommands::save(std::unique_ptr<CommandCall>& call) {
  Args args = read_args(*call, "save_text_file", {"path", "text"});
  if (!args.refusal.empty()) return settle(*call, false, args.refusal);
  const fs::path path = path_from_text(args.record["path"].get<std::string>());
  // A relative path is refused before the picked paths are consulted.
  if (!path.is_absolute()) return settle(*call, false, arg_refusal("save_text_file", "path", "not an absolute path").text);
  WatchedFolder chosen;
  {
    // The page writes only where the user chose to in the save dialog.
    const std::lock_guard lock(picked_mutex_);
    // "/home/u/./notes.txt" finds the "/home/u/notes.txt" that was picked.
    const auto found = picked_.find(path.lexically_normal());
    if (found == picked_.end()) {
      return settle(*call, false, arg_refusal("save_text_file", "path", "not a path chosen in the save dialog").text);
    }
    chosen = found->second;
  }
  // The possibly large text is moved out of the record into the task rather than copied; this is
  // why `args` is not const here.
  auto text = std::make_shared<std::string>(std::move(args.record["text"].get_ref<std::string&>()));
  std::shared_ptr<CommandCall> shared(std::move(call));
  writer_.post([shared, path, chosen, text] {
    // Only the file name is passed, so the file lands in the folder with the picked identity even
    // if the path now leads elsewhere.
    const std::string error = save_into_folder(chosen, path.lexically_normal().filename(), *text);
    // A failed write still answers, with code 101 in the envelope; only argument errors are
    // refusals.
    settle(*shared, true, error.empty() ? text_reply_ok() : text_reply_failed("save failed: " + error));
  });
}

void ListCommands::reveal(std::unique_ptr<CommandCall>& call) {
  const Args args = read_args(*call, "reveal_path", {"path"});
  if (!args.refusal.empty()) return settle(*call, false, args.refusal);
  // The watched list is taken fresh, so folders whose watch ended or that were replaced do not
  // count.
  const auto target = locate_reveal_path(path_from_text(args.record["path"].get<std::string>()), watched_->list());
  // Outside is checked before Missing, so a path outside every watched folder is never reported as
  // missing.
  if (target.place == RevealPlace::Outside) return settle(*call, true, text_reply_failed("not inside the watched folder"));
  if (target.place == RevealPlace::Missing) return settle(*call, true, text_reply_failed("file not existing"));
  if (!desktop_.reveal) return settle(*call, true, text_reply_failed("reveal failed: no file manager here"));
  std::shared_ptr<CommandCall> shared(std::move(call));
  desktop_.reveal(target.path, [shared](std::string error) {
    settle(*shared, true, error.empty() ? text_reply_ok() : text_reply_failed("reveal failed: " + error));
  });
}

}  // namespace tallowby
