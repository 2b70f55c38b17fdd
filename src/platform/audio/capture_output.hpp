#pragma once
// An output that is a file instead of a device: a thread of its own mixes one period at a
// time at the pace a device would take them, and appends each to the file. Lets the program
// be listened to where there is no sound card.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/audio/audio.hpp"

namespace tallowby::audio {

// Starts writing `file` (emptied first) in `format`; `on_close` runs when the output is gone.
AudioResult<std::unique_ptr<AudioOutput>> open_capture_output(const std::filesystem::path& file, OutputFormat format,
                                                             int voices, std::function<void()> on_close);

}  // namespace tallowby::audio
