/*
 * Implements VoiceMixer. start() adds a voice that points at a decoded sound. render() sums all
 * active voices frame by frame as doubles, applies the limiter to each summed frame, and converts
 * it back to the output's sample type. Both take the same mutex, so a start() from another thread
 * lands between render calls. Voices that reached their sound's end are dropped after each render.
 */
#include "platform/audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tallowby::audio {
namespace {

// memcpy reads a value at any alignment the buffer happens to have.
template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void store(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Integer samples are scaled so that the round trip through a double is exact.
double read_sample(const std::byte* at, SampleType type) {
  switch (type) {
    // Each type maps to roughly -1..1. For unsigned 8-bit, 0 gives -1, 128 gives 0, and 255 gives
    // 127/128.
    case SampleType::unsigned8: return (std::to_integer<int>(*at) - 128) / 128.0;
    case SampleType::signed8: return static_cast<std::int8_t>(std::to_integer<int>(*at)) / 128.0;
    case SampleType::unsigned16: return (load<std::uint16_t>(at) - 32768.0) / 32768.0;
    case SampleType::signed16: return load<std::int16_t>(at) / 32768.0;
    case SampleType::signed32: return load<std::int32_t>(at) / 2147483648.0;
    case SampleType::float32: return load<float>(at);
    case SampleType::other: break;
  }
  return 0;
}

// Rounds to nearest and clamps into T's range, so +1.0 at scale 128 gives 127 rather than wrapping
// to -128.
template <class T>
T scaled(double value, double scale) {
  const double lowest = static_cast<double>(std::numeric_limits<T>::min());
  const double highest = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<T>(std::clamp(std::nearbyint(value * scale), lowest, highest));
}

void write_sample(std::byte* at, SampleType type, double value) {
  switch (type) {
    // An unsigned value is the signed value shifted by half its range. For example, -1.0 gives
    // -128 + 128 = 0.
    case SampleType::unsigned8: store(at, static_cast<std::uint8_t>(scaled<std::int8_t>(value, 128.0) + 128)); break;
    case SampleType::signed8: store(at, scaled<std::int8_t>(value, 128.0)); break;
    case SampleType::unsigned16:
      store(at, static_cast<std::uint16_t>(scaled<std::int16_t>(value, 32768.0) + 32768));
      break;
    case SampleType::signed16: store(at, scaled<std::int16_t>(value, 32768.0)); break;
    case SampleType::signed32: store(at, scaled<std::int32_t>(value, 2147483648.0)); break;
    // float32 is written unclamped; by this point the limiter has kept the frame's peak at or
    // below ceiling.
    case SampleType::float32: store(at, static_cast<float>(value)); break;
    case SampleType::other: break;
  }
}

constexpr double hold_seconds = 0.01;      // longer than a period of the chime's lowest note
constexpr double release_seconds = 0.15;   // time constant of the way back up

}  // namespace

// The inputs are clamped: at least one voice, and a rate of at least 1 for the constants. At 48000
// Hz this gives a hold of 480 frames and a release of 1 - exp(-1/7200) ≈ 0.000139 per frame.
VoiceMixer::VoiceMixer(OutputFormat format, int voices)
    : format_(format),
      max_voices_(static_cast<std::size_t>(std::max(voices, 1))),
      hold_frames_(static_cast<std::size_t>(std::max(format.sample_rate, 1) * hold_seconds)),
      release_(1.0 - std::exp(-1.0 / (std::max(format.sample_rate, 1) * release_seconds))),
      frame_(static_cast<std::size_t>(std::max(format.channels, 0))) {
  voices_.reserve(max_voices_);
}

bool VoiceMixer::start(const DecodedSound& sound) {
  // Checked before locking, since it reads only the sound and the const format.
  if (sound.format != format_ || sound.frames() == 0) return false;
  std::lock_guard lock(mutex_);
  if (voices_.size() >= max_voices_) return false;
  // The voice stores a pointer, not a copy, which is why the sound must outlive its playback.
  voices_.push_back({&sound, 0});
  return true;
}

int VoiceMixer::playing() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(voices_.size());
}

void VoiceMixer::render(std::span<std::byte> out) {
  const std::size_t width = format_.bytes_per_sample();
  const std::size_t frame_bytes = format_.bytes_per_frame();
  // With format other or zero channels, out is left untouched.
  if (frame_bytes == 0) return;
  // A trailing partial frame in out is left unwritten.
  const std::size_t frames = out.size() / frame_bytes;

  std::lock_guard lock(mutex_);
  for (std::size_t f = 0; f < frames; ++f) {
    std::fill(frame_.begin(), frame_.end(), 0.0);
    for (auto& voice : voices_) {
      // A finished voice adds nothing; it is erased after the loop.
      if (voice.frame >= voice.sound->frames()) continue;
      const std::byte* in = voice.sound->samples.data() + voice.frame * frame_bytes;
      for (std::size_t c = 0; c < frame_.size(); ++c) frame_[c] += read_sample(in + c * width, format_.sample);
      ++voice.frame;
    }

    // Up first, then down: the gain this frame goes out with has always been checked against it.
    if (held_ > 0) {
      // While the hold lasts, the gain stays where the last reduction put it.
      --held_;
    } else if (gain_ < 1.0) {
      // A one-pole rise: each frame closes release_ of the gap to 1. From 0.5 at 48 kHz, the gain
      // is about 0.816 after 0.15 s.
      gain_ += (1.0 - gain_) * release_;
      // A hundredth of a decibel short is inaudible: back to passing samples unchanged.
      if (gain_ > 1.0 - 1e-4) gain_ = 1.0;
    }
    double peak = 0;
    for (const double sample : frame_) peak = std::max(peak, std::abs(sample));
    // A frame that would exceed ceiling gets a gain that puts this very frame exactly on it, and
    // the hold restarts; a peak of 1.9 gives a gain of 0.5. A silent frame has a peak of 0 and
    // never reaches the division.
    if (peak * gain_ > ceiling) {
      gain_ = ceiling / peak;
      held_ = hold_frames_;
    }

    std::byte* to = out.data() + f * frame_bytes;
    for (std::size_t c = 0; c < frame_.size(); ++c) write_sample(to + c * width, format_.sample, frame_[c] * gain_);
  }
  // Voices that played their last frame are removed, which frees their slots for start().
  std::erase_if(voices_, [](const Voice& voice) { return voice.frame >= voice.sound->frames(); });
}

}  // namespace tallowby::audio
