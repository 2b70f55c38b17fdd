#pragma once
// Mixes decoded sounds on a fixed number of voices into the device's buffer, under a limiter.
// While the sum stays below the ceiling it passes unchanged, sample for sample. A louder sum is
// turned down at once, held there a moment and let back up slowly, so any number of
// overlapping sounds stays below full scale instead of clipping.

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio/audio.hpp"

namespace tallowby::audio {

class VoiceMixer {
 public:
  // The loudest sample the mix may reach, full scale being 1 (about -0.45 dBFS).
  static constexpr double ceiling = 0.95;

  VoiceMixer(OutputFormat format, int voices);
  VoiceMixer(const VoiceMixer&) = delete;
  VoiceMixer& operator=(const VoiceMixer&) = delete;

  // Starts `sound` on a free voice, from its first frame at the next render. False when every
  // voice is busy, or the sound is empty or in another format. The sound must stay alive and
  // unchanged until it has played out or the mixer is gone.
  bool start(const DecodedSound& sound);
  // Voices sounding right now.
  int playing() const;

  // Fills `out` with the next stretch of the mix, whole frames in the mixer's format, and moves
  // every voice on by as much. Silence once nothing plays. Called from the device's thread.
  void render(std::span<std::byte> out);

 private:
  struct Voice {
    const DecodedSound* sound;
    std::size_t frame;
  };

  const OutputFormat format_;
  const std::size_t max_voices_;
  const std::size_t hold_frames_;  // how long a reduction is held before it is let back up
  const double release_;           // share of the way back to full gain per frame

  mutable std::mutex mutex_;
  std::vector<Voice> voices_;
  std::vector<double> frame_;  // one frame of the sum
  double gain_ = 1.0;
  std::size_t held_ = 0;  // frames left before the gain may rise again
};

}  // namespace tallowby::audio
