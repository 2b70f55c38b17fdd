#pragma once
// The change thread of the running window, the same on every platform.

#include <string>

#include "changes/change_thread.hpp"
#include "commands/session_commands.hpp"
#include "sound/change_sound.hpp"

namespace tallowby {

// Starts the thread that hands every change to `window`, chiming only while the session's
// sound is on (muted, no chime is started, so no output is opened). Answers "" or why it
// could not start. `window`, `sound` and `session` live as long as the process.
std::string start_change_feed(ChangeReceiver changes, ChangeEmitter& window, ChangeSound& sound, const Session& session);

}  // namespace tallowby
