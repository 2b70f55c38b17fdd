#pragma once
// The change thread: takes each item of the change channel in order, labels it, starts the
// sound for the sounding kinds and emits "data" to the page.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "watch/change_channel.hpp"

namespace tallowby {

struct ChangePayload {
  std::string change_type;
  std::vector<std::filesystem::path> paths;
};

// {"change_type":…,"paths":[…]}, compact. Bytes that are not UTF-8 become U+FFFD, so a name
// the page cannot read still arrives.
std::string to_json(const ChangePayload& payload);

// What became of a watched folder, for the page: {"ended","new_path","path","reason"}, where
// reason is "moved", "moved-away", "deleted", "unreadable" or "readable" and new_path is set
// for "moved" only.
inline constexpr std::string_view kWatchedFolderEvent = "watched-folder";
std::string to_json(const WatchError& error);

// Where the change thread hands its events; the web-view shell implements it.
class ChangeEmitter {
 public:
  virtual ~ChangeEmitter() = default;
  // False when the event could not be handed over.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;
};

struct ChangeLoopIo {
  ChangeEmitter& emitter;
  std::function<void()> play_sound;  // returns at once
  std::ostream& out;                 // "watch error: " lines
  std::ostream& err;                 // failures to emit or to start the sound
};

// Runs until every sender of the channel is gone. An emitter or sound call that fails or
// throws costs one line on `err`; the next change still goes.
void run_change_loop(ChangeReceiver& changes, const ChangeLoopIo& io);

// The owner joins it; it ends once the watcher (the last sender) is destroyed.
std::thread start_change_thread(ChangeReceiver changes, ChangeLoopIo io);

}  // namespace tallowby
