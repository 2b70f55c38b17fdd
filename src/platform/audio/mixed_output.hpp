#pragma once
// What every backend's output shares: our own voices, mixed under the limiter into whatever
// buffer the device hands over. A backend adds the device and the decoder.

#include "platform/audio/audio.hpp"
#include "platform/audio/mixer.hpp"

namespace tallowby::audio {

class MixedOutput : public AudioOutput {
 public:
  MixedOutput(OutputFormat format, int voices) : format_(format), mixer_(format, voices) {}

  const OutputFormat& format() const override { return format_; }
  bool play(const DecodedSound& sound) override { return mixer_.start(sound); }
  int voices_playing() const override { return mixer_.playing(); }

 protected:
  // The device's thread fills its buffers through this.
  VoiceMixer& mixer() { return mixer_; }

 private:
  const OutputFormat format_;
  VoiceMixer mixer_;
};

}  // namespace tallowby::audio
