/*
 * Starts the detached change thread with the window as the receiver of changes and a chime
 * callback that checks the session's sound flag on each change.
 */
#include "lib/change_feed.hpp"

#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

namespace tallowby {

std::string start_change_feed(ChangeReceiver changes, ChangeEmitter& window, ChangeSound& sound, const Session& session) {
  try {
    start_change_thread(std::move(changes), ChangeLoopIo{window,
                                                         [&sound, &session] {
                                                           // A relaxed read is enough here: set_change_sound
                                                           // only flips this flag, and nothing else is ordered
                                                           // by it.
                                                           if (session.change_sound.load(std::memory_order_relaxed)) {
                                                             sound.play_change_sound();
                                                           }
                                                         },
                                                         std::cout, std::cerr})
        .detach();
  } catch (const std::system_error& e) {
    // A failed spawn is reported as the returned error text instead of escaping.
    return std::string("failed to spawn thread: ") + e.what();
  }
  return {};
}

}  // namespace tallowby
