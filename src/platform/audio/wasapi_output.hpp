#pragma once
// An output on a Windows render device through WASAPI in shared mode, in the device's own mix
// format, fed on the device's event from a thread of the output's own.

#include <functional>
#include <memory>

#include "platform/audio/audio.hpp"

namespace tallowby::audio {

// The default render device, else the first other active one that opens. `on_close` runs when
// the output is gone.
AudioResult<std::unique_ptr<AudioOutput>> open_wasapi_output(int voices, std::function<void()> on_close);

}  // namespace tallowby::audio
