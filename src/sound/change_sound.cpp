/*
 * One worker thread turns chime requests into playback. play_change_sound only bumps due_ under
 * the mutex and wakes the worker. run takes every pending request at once and hands them to serve.
 * ensure_output opens the device and decodes the sound on demand, waiting retry_after between
 * failed opens. The output is closed after idle_close of silence. Stats change only through note,
 * which wakes wait_for_stats callers.
 */
#include "sound/change_sound.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "sound/change_mp3.hpp"

namespace tallowby {

ChangeSound::ChangeSound(std::unique_ptr<audio::AudioSystem> audio, ChangeSoundOptions options)
    : ChangeSound(std::move(audio), embedded::change_mp3(), options) {}

ChangeSound::ChangeSound(std::unique_ptr<audio::AudioSystem> audio, std::span<const std::byte> mp3,
                         ChangeSoundOptions options)
    : audio_(std::move(audio)), mp3_(mp3), options_(options) {
  // Started in the body, so every member that run reads is already initialised.
  worker_ = std::thread([this] { run(); });
}

ChangeSound::~ChangeSound() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the worker cannot test stopping_ and then miss the notify that
    // follows.
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void ChangeSound::play_change_sound() noexcept {
  {
    std::lock_guard lock(mutex_);
    ++due_;
    ++stats_.requested;
  }
  wake_.notify_one();
}

ChangeSoundStats ChangeSound::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

bool ChangeSound::wait_for_stats(const std::function<bool(const ChangeSoundStats&)>& done,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, so done sees one consistent snapshot; note notifies
  // after each change.
  return changed_.wait_for(lock, timeout, [&] { return done(stats_); });
}

void ChangeSound::note(const std::function<void(ChangeSoundStats&)>& change) {
  {
    std::lock_guard lock(mutex_);
    change(stats_);
  }
  changed_.notify_all();
}

void ChangeSound::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_ > 0) {
      // Everything asked for since the last look is served in one go: a burst costs one
      // pass, not one wake-up per call.
      const auto due = std::exchange(due_, 0);
      // The mutex is released while serving, so play_change_sound never waits on the device.
      lock.unlock();
      serve(due);
      lock.lock();
      continue;
    }
    if (!output_) {
      wake_.wait(lock, [&] { return stopping_ || due_ > 0; });
      continue;
    }
    // quiet_since_ can lie in the future, at the end of the last chime. For example, a 1 s chime
    // started at t with idle_close of 2000 ms keeps the output until at least t+3 s.
    const auto close_at = quiet_since_ + options_.idle_close;
    if (Clock::now() < close_at) {
      wake_.wait_until(lock, close_at, [&] { return stopping_ || due_ > 0; });
      continue;
    }
    lock.unlock();
    if (output_->voices_playing() > 0) {
      // The device runs a little behind our clock; give the tail its silence too.
      quiet_since_ = Clock::now();
    } else {
      close_output();
    }
    lock.lock();
  }
  lock.unlock();
  // On stop the output is closed even mid-chime, and the audio system is then released on this
  // same thread.
  close_output();
  audio_->release_calling_thread();
}

void ChangeSound::serve(std::uint64_t due) {
  std::uint64_t played = 0;
  int peak = 0;
  if (ensure_output()) {
    // Stops at the first of: all due played, every voice busy, or a failed play; the rest count as
    // skipped. For example, 10 due with 8 voices free plays 8 and skips 2.
    while (played < due && output_->voices_playing() < options_.max_voices && output_->play(*sound_)) {
      ++played;
      peak = std::max(peak, output_->voices_playing());
    }
    if (played > 0) quiet_since_ = Clock::now() + sound_->duration();
  }
  note([&](ChangeSoundStats& s) {
    s.played += played;
    s.skipped += due - played;
    s.peak_voices = std::max(s.peak_voices, peak);
  });
}

bool ChangeSound::ensure_output() {
  if (output_) return true;
  // After a failed decode nothing is opened again, so every later request counts as skipped.
  if (sound_broken_) return false;
  const auto now = Clock::now();
  if (retry_at_ && now < *retry_at_) return false;

  auto opened = audio_->open_output(options_.max_voices);
  if (!opened) {
    retry_at_ = now + options_.retry_after;
    // One line per outage, not one per change.
    if (!warned_no_output_) {
      warned_no_output_ = true;
      std::cerr << ("change sound: no audio output: " + opened.error() + '\n') << std::flush;
    }
    note([](ChangeSoundStats& s) { ++s.open_failures; });
    return false;
  }
  retry_at_.reset();
  warned_no_output_ = false;
  output_ = std::move(opened.value());
  quiet_since_ = now;
  const auto format = output_->format();
  note([&](ChangeSoundStats& s) {
    ++s.outputs_opened;
    s.output_open = true;
    s.format = format;
  });

  // Decoded once; again only if a later device comes up in another format.
  if (!sound_ || sound_->format != format) {
    auto decoded = output_->decode_mp3(mp3_);
    if (!decoded) {
      // The same bytes will not decode next time either: stay quiet from now on.
      sound_broken_ = true;
      std::cerr << ("change sound: cannot decode the sound: " + decoded.error() + '\n') << std::flush;
      close_output();
      return false;
    }
    sound_ = std::move(decoded.value());
    note([](ChangeSoundStats& s) { ++s.decodes; });
  }
  return true;
}

void ChangeSound::close_output() {
  if (!output_) return;
  output_.reset();
  note([](ChangeSoundStats& s) {
    ++s.outputs_closed;
    s.output_open = false;
  });
}

}  // namespace tallowby
