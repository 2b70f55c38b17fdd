#include "platform/audio/windows_audio.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/audio/capture_output.hpp"
#include "platform/audio/wasapi_output.hpp"

namespace tallowby::audio {
namespace {

class WindowsAudio final : public AudioSystem {
 public:
  explicit WindowsAudio(WindowsAudioOptions options) : options_(std::move(options)) {}

  AudioResult<std::unique_ptr<AudioOutput>> open_output(int voices) override {
    using Result = AudioResult<std::unique_ptr<AudioOutput>>;
    // One output at a time, as on every platform: a second would be a second device stream.
    if (*open_) return Result::failure("an output is already open");
    auto on_close = [open = open_] { *open = false; };
    auto opened = options_.capture_file.empty()
                      ? open_wasapi_output(voices, on_close)
                      : open_capture_output(options_.capture_file, options_.capture_format, voices, on_close);
    if (opened) *open_ = true;
    return opened;
  }

 private:
  const WindowsAudioOptions options_;
  // Shared with the outputs' closing hooks, which may in principle outlive the system.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
};

}  // namespace

WindowsAudioOptions WindowsAudioOptions::from_environment() {
  WindowsAudioOptions options;
  if (const wchar_t* file = ::_wgetenv(L"TALLOWBY_AUDIO_CAPTURE"); file != nullptr && *file != L'\0') {
    options.capture_file = file;
  }
  return options;
}

std::unique_ptr<AudioSystem> make_windows_audio(WindowsAudioOptions options) {
  return std::make_unique<WindowsAudio>(std::move(options));
}

}  // namespace tallowby::audio
