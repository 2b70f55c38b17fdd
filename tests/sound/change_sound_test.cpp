// The change sound against the real SDL audio stack, listened to through SDL's disk driver.

#include <SDL_log.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "changes/change_thread.hpp"
#include "platform/audio/mixer.hpp"
#include "platform/audio/sdl_audio.hpp"
#include "sound/capture.hpp"
#include "sound/change_mp3.hpp"
#include "sound/change_sound.hpp"
#include "support/temp_dir.hpp"

namespace tallowby {
namespace {

using namespace std::chrono_literals;
using test::Signal;

// Quieter than this is silence (full scale is 1).
constexpr double loud = 1e-3;

using StatsCheck = std::function<bool(const ChangeSoundStats&)>;

StatsCheck outputs_closed(std::uint64_t n) {
  return [n](const ChangeSoundStats& s) { return s.outputs_closed >= n; };
}
StatsCheck played(std::uint64_t n) {
  return [n](const ChangeSoundStats& s) { return s.played >= n; };
}
bool settled(const ChangeSoundStats& s) { return s.settled(); }

void discard_sdl_log(void*, int, SDL_LogPriority, const char*) {}

class ChangeSoundTest : public ::testing::Test {
 protected:
  ChangeSoundTest() {
    // The disk driver announces itself on standard error; keep that stream to our own lines.
    SDL_LogGetOutputFunction(&saved_log_, &saved_log_data_);
    SDL_LogSetOutputFunction(discard_sdl_log, nullptr);
  }
  ~ChangeSoundTest() override { SDL_LogSetOutputFunction(saved_log_, saved_log_data_); }

  // Decodes the chime on an output of our own, as the mixer will play it, and counts the
  // threads an open output costs the audio library.
  void probe_library() {
    auto system = audio::make_sdl_audio();
    const int before = test::count_threads();
    auto opened = system->open_output(8);
    ASSERT_TRUE(opened) << opened.error();
    library_threads_ = test::count_threads() - before;
    auto decoded = opened.value()->decode_mp3(embedded::change_mp3());
    ASSERT_TRUE(decoded) << decoded.error();
    chime_ = decoded.value();
    reference_ = test::to_signal(chime_.samples, chime_.format);
    ASSERT_GT(reference_.frames(), 0u);
    ASSERT_TRUE(reference_.first_loud(loud));
  }

  Signal captured(const ChangeSound& sound) const {
    const auto format = sound.stats().format;
    EXPECT_TRUE(format);
    if (!format) return {};
    EXPECT_EQ(*format, chime_.format) << "the chime was decoded for another format";
    return test::to_signal(test::read_bytes(capture_file_), *format);
  }

  std::size_t chime_onset() const { return *reference_.first_loud(loud); }

  // `out` holds the chime exactly once, whole and unaltered, with silence around it.
  void expect_one_whole_chime(const Signal& out) const {
    const auto onset = out.first_loud(loud);
    ASSERT_TRUE(onset) << "nothing was heard";
    ASSERT_GE(*onset, chime_onset());
    const std::size_t start = *onset - chime_onset();
    ASSERT_GE(out.frames(), start + reference_.frames()) << "the chime was cut off";
    EXPECT_NEAR(out.energy(start, start + reference_.frames()) / reference_.energy(), 1.0, 1e-3);
    EXPECT_LT(out.minus(reference_, start).energy(), 1e-6 * reference_.energy());
    EXPECT_EQ(*out.last_loud(loud) - *onset, *reference_.last_loud(loud) - chime_onset());
  }

  test::TempDir dir_;
  std::filesystem::path capture_file_ = dir_ / "capture.raw";
  test::ScopedEnv driver_{"SDL_AUDIODRIVER", "disk"};
  test::ScopedEnv capture_{"SDL_DISKAUDIOFILE", capture_file_.string()};
  SDL_LogOutputFunction saved_log_ = nullptr;
  void* saved_log_data_ = nullptr;

  audio::DecodedSound chime_;
  Signal reference_;
  int library_threads_ = 0;
};

TEST_F(ChangeSoundTest, OneChimeIsCapturedWhole) {
  ASSERT_NO_FATAL_FAILURE(probe_library());
  ChangeSound sound(audio::make_sdl_audio());

  sound.play_change_sound();
  // Closing the output finishes the capture file.
  ASSERT_TRUE(sound.wait_for_stats(outputs_closed(1), 15s));

  const auto stats = sound.stats();
  EXPECT_EQ(stats.played, 1u);
  EXPECT_EQ(stats.decodes, 1u);
  expect_one_whole_chime(captured(sound));
}

TEST_F(ChangeSoundTest, TwoChimesHalfASecondApartAreMixed) {
  ASSERT_NO_FATAL_FAILURE(probe_library());
  ChangeSound sound(audio::make_sdl_audio());

  sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats(played(1), 10s));
  const auto format = *sound.stats().format;
  // Half a second of the first chime out, by the device's own clock.
  std::size_t first = 0;
  ASSERT_TRUE(test::poll_until(
      [&] {
        const Signal so_far = test::to_signal(test::read_bytes(capture_file_), format);
        const auto onset = so_far.first_loud(loud);
        if (onset) first = *onset;
        return onset && so_far.frames() >= *onset + so_far.frames_in(500ms);
      },
      10s));
  sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats(outputs_closed(1), 15s));
  EXPECT_EQ(sound.stats().played, 2u);

  const Signal out = captured(sound);
  const std::size_t start1 = first - chime_onset();
  const Signal without_first = out.minus(reference_, start1);
  const auto second = without_first.first_loud(loud, first);
  ASSERT_TRUE(second) << "only one chime was heard";
  EXPECT_GE(*second - first, out.frames_in(500ms));
  EXPECT_LE(*second - first, out.frames_in(750ms));

  // Over the overlap the output is the sum of both chimes, each whole.
  const std::size_t start2 = *second - chime_onset();
  const std::size_t overlap_end = start1 + reference_.frames();
  ASSERT_LT(start2, overlap_end);
  const double overlap = out.energy(start2, overlap_end);
  EXPECT_LT(without_first.minus(reference_, start2).energy(), 1e-4 * overlap);
  EXPECT_GT(without_first.energy(start2, overlap_end), 0.1 * overlap) << "the second chime is missing";
  EXPECT_GT(out.minus(reference_, start2).energy(start2, overlap_end), 0.01 * overlap)
      << "the first chime was cut off by the second";
}

TEST_F(ChangeSoundTest, BurstStartsNoThreadsAndPlaysAtMostEightAtOnce) {
  ASSERT_NO_FATAL_FAILURE(probe_library());
  constexpr int burst = 1000;
  const int before_player = test::count_threads();
  auto sound = std::make_unique<ChangeSound>(audio::make_sdl_audio());
  const int with_player = test::count_threads();
  EXPECT_EQ(with_player, before_player + 1) << "one worker of our own";

  int most = with_player;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < burst; ++i) {
    sound->play_change_sound();
    if (i % 10 == 0) most = std::max(most, test::count_threads());
  }
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(sound->wait_for_stats([](const ChangeSoundStats& s) { return s.requested == burst && s.settled(); }, 10s));
  most = std::max(most, test::count_threads());

  const auto stats = sound->stats();
  EXPECT_LE(most, with_player + library_threads_);
  EXPECT_LT(took, chime_.duration()) << "calls waited for the sound";
  EXPECT_EQ(stats.outputs_opened, 1u);
  EXPECT_EQ(stats.peak_voices, 8);
  EXPECT_EQ(stats.played, 8u);
  EXPECT_EQ(stats.skipped, burst - stats.played);

  // Stopping mid-chime is prompt and leaves no thread behind.
  ASSERT_TRUE(stats.output_open);
  const auto stop_began = std::chrono::steady_clock::now();
  sound.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 1s);
  EXPECT_EQ(test::count_threads(), before_player);
}

// However many chimes a burst asks for at once, what comes out never reaches full scale: it is
// no louder than a limited chime, not the hard-clipped sum of eight.
TEST_F(ChangeSoundTest, ABurstOfAThousandNeverReachesFullScale) {
  ASSERT_NO_FATAL_FAILURE(probe_library());
  ChangeSound sound(audio::make_sdl_audio());
  for (int i = 0; i < 1000; ++i) sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats(outputs_closed(1), 15s));
  EXPECT_EQ(sound.stats().played, 8u);

  const Signal out = captured(sound);
  ASSERT_TRUE(out.first_loud(loud)) << "nothing was heard";
  const double lsb = 1.0 / 32768;
  double chime_peak = 0, burst_peak = 0;
  std::size_t at_full_scale = 0;
  for (const double x : reference_.samples) chime_peak = std::max(chime_peak, std::abs(x));
  for (const double x : out.samples) {
    burst_peak = std::max(burst_peak, std::abs(x));
    if (std::abs(x) >= 1.0 - lsb) ++at_full_scale;
  }
  EXPECT_EQ(at_full_scale, 0u);
  EXPECT_LE(burst_peak, audio::VoiceMixer::ceiling + lsb);
  EXPECT_GE(burst_peak, chime_peak) << "the burst is quieter than one chime";
  // Louder than one chime at most by what the ceiling leaves above it.
  EXPECT_LE(burst_peak / chime_peak, audio::VoiceMixer::ceiling / chime_peak + 1e-3);
}

TEST_F(ChangeSoundTest, OutputClosesAfterTwoSilentSecondsAndReopensForTheNextChime) {
  ASSERT_NO_FATAL_FAILURE(probe_library());
  ChangeSound sound(audio::make_sdl_audio());
  const int idle_threads = test::count_threads();

  sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats(played(1), 10s));
  const auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(chime_.duration() + 2s - 250ms);
  EXPECT_FALSE(sound.wait_for_stats(outputs_closed(1), hold)) << "closed before two silent seconds";
  ASSERT_TRUE(sound.wait_for_stats(outputs_closed(1), 5s));
  EXPECT_EQ(test::count_threads(), idle_threads) << "the library's audio thread outlived the output";

  sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats(outputs_closed(2), 15s));
  const auto stats = sound.stats();
  EXPECT_EQ(stats.outputs_opened, 2u);
  EXPECT_EQ(stats.played, 2u);
  EXPECT_EQ(stats.decodes, 1u) << "decoded again for the same format";
  // The reopened output starts a fresh capture, which holds the second chime.
  expect_one_whole_chime(captured(sound));
}

// Failures: one line on standard error however many calls come, and every call returns at once.
struct FailureCase {
  const char* name;
  const char* driver;
  std::span<const std::byte> (*mp3)();
  const char* says;
  std::uint64_t min_open_failures;
  std::uint64_t outputs_opened;
};

constexpr std::array not_mp3{std::byte{'n'}, std::byte{'o'}, std::byte{'t'}, std::byte{' '},
                             std::byte{'m'}, std::byte{'p'}, std::byte{'3'}, std::byte{'!'}};
std::span<const std::byte> garbage() { return not_mp3; }
std::span<const std::byte> nothing() { return {}; }

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SoundFailureTest : public ChangeSoundTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SoundFailureTest, OneLineOnStandardErrorAndCallsReturnAtOnce) {
  const auto& c = GetParam();
  test::ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
  // Short retry period, so the calls below span several attempts to open.
  const ChangeSoundOptions options{.idle_close = 20ms, .retry_after = 20ms, .max_voices = 8};

  test::StderrCapture err(dir_ / "stderr.txt");
  ChangeSoundStats stats;
  auto slowest = std::chrono::steady_clock::duration::zero();
  {
    ChangeSound sound(audio::make_sdl_audio(), c.mp3(), options);
    // Enough calls to span several attempts, however slowly a loaded machine runs them.
    const auto until = std::chrono::steady_clock::now() + 10 * options.idle_close;
    for (int calls = 0; calls <= 10 || std::chrono::steady_clock::now() < until; ++calls) {
      const auto began = std::chrono::steady_clock::now();
      sound.play_change_sound();
      slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
      ASSERT_TRUE(sound.wait_for_stats(settled, 5s));
    }
    stats = sound.stats();
  }
  const auto lines = err.lines();

  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::StartsWith("change sound: "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr(c.says));
  EXPECT_GT(stats.requested, 10u);
  EXPECT_EQ(stats.played, 0u);
  EXPECT_EQ(stats.skipped, stats.requested);
  EXPECT_GE(stats.open_failures, c.min_open_failures);
  EXPECT_EQ(stats.outputs_opened, c.outputs_opened);
  EXPECT_FALSE(stats.output_open);
  // Never hangs on the failing output (a generous bound: sanitizers on a loaded machine are slow).
  EXPECT_LT(slowest, 1s);
}

// No sound device through ALSA (a configuration that knows no device at all, so whatever the
// machine has): one line of ours, none of the library's, and no second search within the
// retry period however many changes come.
TEST_F(ChangeSoundTest, WithoutADeviceOneLineAndNoRetryWithinThePeriod) {
  const auto config = dir_ / "alsa.conf";
  std::ofstream(config) << "# no devices\n";
  test::ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  test::ScopedEnv alsa_config("ALSA_CONFIG_PATH", config.c_str());
  test::StderrCapture err(dir_ / "stderr.txt");
  ChangeSoundStats stats;
  {
    ChangeSound sound(audio::make_sdl_audio(), ChangeSoundOptions{.idle_close = 20ms, .retry_after = 30s});
    // Many changes over many idle periods: a retry per period would show as more failures.
    const auto until = std::chrono::steady_clock::now() + 15 * 20ms;
    for (int calls = 0; calls <= 10 || std::chrono::steady_clock::now() < until; ++calls) {
      sound.play_change_sound();
      ASSERT_TRUE(sound.wait_for_stats(settled, 5s));
    }
    stats = sound.stats();
  }
  const auto lines = err.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::StartsWith("change sound: no audio output: "));
  EXPECT_EQ(stats.open_failures, 1u);
  EXPECT_EQ(stats.outputs_opened, 0u);
  EXPECT_GT(stats.requested, 10u);
}

// Records what the change loop hands to the page.
class PageDouble final : public ChangeEmitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(mutex_);
      emitted_.push_back(std::string(event) + " " + payload);
    }
    changed_.notify_all();
    return true;
  }
  bool wait_for_count(std::size_t n, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return emitted_.size() >= n; });
  }
  std::vector<std::string> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> emitted_;
};

// Without any audio device the changes still reach the page, in order and promptly, while the
// sound says once that it has no output.
TEST_F(ChangeSoundTest, WithoutAnAudioDeviceChangesStillFlow) {
  test::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  constexpr int kChanges = 200;
  test::StderrCapture err(dir_ / "stderr.txt");
  PageDouble page;
  std::ostringstream out, loop_err;
  std::vector<std::string> expected;
  ChangeSoundStats stats;
  {
    ChangeSound sound(audio::make_sdl_audio(), ChangeSoundOptions{.idle_close = 20ms, .max_voices = 8});
    auto [sink, changes] = make_change_channel();
    std::thread loop =
        start_change_thread(std::move(changes), ChangeLoopIo{page, [&] { sound.play_change_sound(); }, out, loop_err});
    for (int i = 0; i < kChanges; ++i) {
      const std::string path = "/w/" + std::to_string(i);
      sink.send(ChangeEvent{kinds::created, {path}});
      expected.push_back(R"(data {"change_type":"创建文件/文件夹","paths":[")" + path + R"("]})");
    }
    const bool all_arrived = page.wait_for_count(kChanges, 10s);
    { auto gone = std::move(sink); }  // ends the loop
    loop.join();
    ASSERT_TRUE(all_arrived);
    ASSERT_TRUE(sound.wait_for_stats([](const ChangeSoundStats& s) { return s.requested == kChanges && s.settled(); }, 5s));
    stats = sound.stats();
  }
  const auto lines = err.lines();

  EXPECT_EQ(page.emitted(), expected);
  EXPECT_EQ(stats.played, 0u);
  EXPECT_GE(stats.open_failures, 1u);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(loop_err.str(), "");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::StartsWith("change sound: no audio output: "));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SoundFailureTest,
    ::testing::Values(
        // Retried each period, still one line.
        FailureCase{"NoAudioDevice", "no-such-driver", embedded::change_mp3, "no audio output", 3, 0},
        // Opened once, never again: the same bytes would fail the same way.
        FailureCase{"NotAnMp3", "disk", garbage, "cannot decode the sound", 0, 1},
        FailureCase{"EmptyMp3", "disk", nothing, "cannot decode the sound", 0, 1}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tallowby
