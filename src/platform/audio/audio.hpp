#pragma once
// The audio seam: open the default output device in the device's own format, decode an
// in-memory MP3 for it, play decoded sounds mixed on a fixed number of voices, close.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tallowby::audio {

// Samples in the machine's own byte order.
enum class SampleType { unsigned8, signed8, unsigned16, signed16, signed32, float32, other };

struct OutputFormat {
  int sample_rate = 0;
  int channels = 0;
  SampleType sample = SampleType::other;

  std::size_t bytes_per_sample() const {
    switch (sample) {
      case SampleType::unsigned8:
      case SampleType::signed8: return 1;
      case SampleType::unsigned16:
      case SampleType::signed16: return 2;
      case SampleType::signed32:
      case SampleType::float32: return 4;
      case SampleType::other: break;
    }
    return 0;
  }
  std::size_t bytes_per_frame() const { return bytes_per_sample() * static_cast<std::size_t>(channels); }
  bool operator==(const OutputFormat&) const = default;
};

// A sound decoded once into an output's format: interleaved frames, ready to mix as they are.
struct DecodedSound {
  OutputFormat format;
  std::vector<std::byte> samples;

  std::size_t frames() const {
    const auto frame = format.bytes_per_frame();
    return frame == 0 ? 0 : samples.size() / frame;
  }
  std::chrono::microseconds duration() const {
    if (format.sample_rate <= 0) return {};
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(frames()) * 1'000'000 /
                                     format.sample_rate);
  }
};

// A value or the reason there is none.
template <class T>
class [[nodiscard]] AudioResult {
 public:
  AudioResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  static AudioResult failure(std::string why) { return AudioResult(std::move(why), 0); }

  explicit operator bool() const { return error_.empty(); }
  T& value() { return value_; }
  const std::string& error() const { return error_; }

 private:
  AudioResult(std::string why, int) : error_(why.empty() ? "unknown error" : std::move(why)) {}
  T value_{};
  std::string error_;
};

// One open output device with its mixer. Destroying it closes the device and silences
// whatever still plays on it.
class AudioOutput {
 public:
  AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  virtual ~AudioOutput() = default;

  // The format the device was opened in (its own, not one we forced on it).
  virtual const OutputFormat& format() const = 0;
  // Decodes a whole MP3 held in memory into this output's format.
  virtual AudioResult<DecodedSound> decode_mp3(std::span<const std::byte> mp3) = 0;
  // Starts the sound on a free voice, mixed with what already plays under a limiter, so the
  // sum never reaches full scale. False when every voice is busy (or the sound is not in this
  // output's format). The sound must stay alive and
  // unchanged until the output is closed.
  virtual bool play(const DecodedSound& sound) = 0;
  // Voices sounding right now.
  virtual int voices_playing() const = 0;
};

// The audio facility. At most one output is open at a time, and it is closed before the
// system that opened it goes.
class AudioSystem {
 public:
  AudioSystem() = default;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;
  virtual ~AudioSystem() = default;

  // Opens the default output device in its own format, or else the first other device that
  // opens, with `voices` mixing voices. Fails while another output of this system is open.
  virtual AudioResult<std::unique_ptr<AudioOutput>> open_output(int voices) = 0;
  // Called by a thread that used this system just before it ends: frees what the library
  // keeps per thread.
  virtual void release_calling_thread() noexcept {}
};

}  // namespace tallowby::audio
