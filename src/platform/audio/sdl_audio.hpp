#pragma once
// The SDL2 + SDL2_mixer audio backend. SDL's audio subsystem runs only while an output is
// open, so a quiet program holds no device and no audio thread. This is the process's one
// user of SDL.

#include <memory>

#include "platform/audio/audio.hpp"

namespace tallowby::audio {

std::unique_ptr<AudioSystem> make_sdl_audio();

}  // namespace tallowby::audio
