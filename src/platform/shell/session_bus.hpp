#pragma once
// Desktop settings where no session bus runs.

namespace tallowby::shell {

// Without a session bus GTK's settings store (dconf) cannot save anything and says so on
// standard error at every change the folder chooser makes; the settings are then kept in
// memory for the run. Call before GTK starts; a backend chosen by the user is kept.
void keep_settings_in_memory_without_session_bus();

}  // namespace tallowby::shell
