#pragma once
// MP3 decoding where no audio library decodes for us: libmpg123 decodes the whole stream
// (gapless: the encoder's delay and padding are dropped, so a sound is as long as what was
// encoded), libsyn123 resamples it to the output's rate and converts its samples.

#include <cstddef>
#include <span>

#include "platform/audio/audio.hpp"

namespace tallowby::audio {

// `mp3` decoded into `format`: mono goes to the first two channels, stereo to the first two,
// further channels stay silent; a stereo sound on a mono output is the mean of its channels.
AudioResult<DecodedSound> decode_mp3_with_mpg123(std::span<const std::byte> mp3, const OutputFormat& format);

}  // namespace tallowby::audio

#include "platform/audio/mixed_output.hpp"

namespace tallowby::audio {

// An output whose sounds libmpg123 decodes.
class Mpg123Output : public MixedOutput {
 public:
  using MixedOutput::MixedOutput;
  AudioResult<DecodedSound> decode_mp3(std::span<const std::byte> mp3) override {
    return decode_mp3_with_mpg123(mp3, format());
  }
};

}  // namespace tallowby::audio
