#pragma once
// The change sound. A burst of changes must not become a burst of threads and devices, so
// one worker owns the one output: it opens the output when a chime is due, decodes the
// chime once, mixes overlapping chimes on a few voices under a limiter, so a burst never clips
// (one due while all of them play is skipped), and closes the output once it has been silent
// for a while.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "platform/audio/audio.hpp"

namespace tallowby {

struct ChangeSoundOptions {
  // The output closes once nothing has sounded on it for this long.
  std::chrono::milliseconds idle_close{2000};
  // After a failed open the next attempt waits this long: a machine without a sound device
  // stays without one, and each attempt costs the audio library's whole search.
  std::chrono::milliseconds retry_after{30000};
  // Chimes mixed at once at most.
  int max_voices = 8;
};

// What the player has done so far.
struct ChangeSoundStats {
  std::uint64_t requested = 0;  // play_change_sound calls
  std::uint64_t played = 0;     // chimes started on a voice
  std::uint64_t skipped = 0;    // chimes dropped: every voice busy, or no output or sound
  std::uint64_t decodes = 0;
  std::uint64_t outputs_opened = 0;
  std::uint64_t outputs_closed = 0;
  std::uint64_t open_failures = 0;
  int peak_voices = 0;  // most voices seen sounding at once
  bool output_open = false;
  std::optional<audio::OutputFormat> format;  // of the output opened last

  // Every call so far has been played or skipped.
  bool settled() const { return played + skipped == requested; }
};

class ChangeSound {
 public:
  // Plays the chime compiled into the program.
  explicit ChangeSound(std::unique_ptr<audio::AudioSystem> audio, ChangeSoundOptions options = {});
  // Plays `mp3`, which must outlive the player.
  ChangeSound(std::unique_ptr<audio::AudioSystem> audio, std::span<const std::byte> mp3,
              ChangeSoundOptions options = {});
  // Stops at once: what still plays is cut off and the output closed.
  ~ChangeSound();
  ChangeSound(const ChangeSound&) = delete;
  ChangeSound& operator=(const ChangeSound&) = delete;

  // Asks for one chime and returns at once; never waits for the device or the worker.
  void play_change_sound() noexcept;

  ChangeSoundStats stats() const;
  // Waits until `done` holds for the stats (checked whenever the worker makes progress) or
  // the timeout passes; true when it held.
  bool wait_for_stats(const std::function<bool(const ChangeSoundStats&)>& done,
                      std::chrono::milliseconds timeout) const;

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  void serve(std::uint64_t due);
  bool ensure_output();
  void close_output();
  void note(const std::function<void(ChangeSoundStats&)>& change);

  const std::unique_ptr<audio::AudioSystem> audio_;
  const std::span<const std::byte> mp3_;
  const ChangeSoundOptions options_;

  // The worker's alone. The sound outlives every output that plays it.
  std::optional<audio::DecodedSound> sound_;
  std::unique_ptr<audio::AudioOutput> output_;
  Clock::time_point quiet_since_;  // when the last chime started ends
  std::optional<Clock::time_point> retry_at_;
  bool warned_no_output_ = false;
  bool sound_broken_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;             // the worker waits here
  mutable std::condition_variable changed_;  // stats waiters wait here
  std::uint64_t due_ = 0;
  bool stopping_ = false;
  ChangeSoundStats stats_;

  std::thread worker_;  // last: starts once everything above exists
};

}  // namespace tallowby
