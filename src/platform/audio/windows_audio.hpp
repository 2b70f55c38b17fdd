#pragma once
// The Windows audio backend: our voices mixed by VoiceMixer into a WASAPI shared-mode stream
// on the default render device, the MP3 decoded by libmpg123. The device runs only while an
// output is open, on a thread of the output's own.
//
// Instead of a device, an output may write what it mixes to a file, in real time and in a
// device-like format: the program can then be listened to where there is no sound card.

#include <filesystem>
#include <memory>

#include "platform/audio/audio.hpp"

namespace tallowby::audio {

struct WindowsAudioOptions {
  // Empty: the default render device. Otherwise every output writes its mix here (raw
  // interleaved samples in `capture_format`, the file started anew by each output).
  std::filesystem::path capture_file;
  // What Windows' shared mode mixes in on most machines.
  OutputFormat capture_format{48000, 2, SampleType::float32};

  // The capture file from TALLOWBY_AUDIO_CAPTURE, if set.
  static WindowsAudioOptions from_environment();
};

std::unique_ptr<AudioSystem> make_windows_audio(WindowsAudioOptions options = WindowsAudioOptions::from_environment());

}  // namespace tallowby::audio
