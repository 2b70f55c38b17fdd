// The change sound on Windows: the chime decoded by libmpg123, mixed by our voices and written
// by the capture output in real time, read back as samples; and the real WASAPI path without
// a device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "changes/change_thread.hpp"
#include "platform/audio/mixer.hpp"
#include "platform/audio/mpg123_decoder.hpp"
#include "platform/audio/windows_audio.hpp"
#include "sound/change_mp3.hpp"
#include "sound/change_sound.hpp"
#include "support/temp_dir.hpp"
#include "windows/windows_support.hpp"

namespace tallowby {
namespace {

using namespace std::chrono_literals;
using audio::OutputFormat;
using audio::SampleType;

// What scripts/make-sound encodes: 1.5 s at 48 kHz, two channels.
constexpr int kChimeRate = 48000;
constexpr std::size_t kChimeFrames = kChimeRate * 3 / 2;
constexpr double kLoud = 1e-3;

// Interleaved samples scaled to [-1, 1].
std::vector<double> samples_of(const std::vector<std::byte>& bytes, SampleType type) {
  std::vector<double> out;
  if (type == SampleType::float32) {
    out.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
      float v;
      std::memcpy(&v, bytes.data() + i * 4, 4);
      out[i] = v;
    }
  } else if (type == SampleType::signed16) {
    out.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::int16_t v;
      std::memcpy(&v, bytes.data() + i * 2, 2);
      out[i] = v / 32768.0;
    }
  } else {
    ADD_FAILURE() << "no reader for this sample type";
  }
  return out;
}

double energy(const std::vector<double>& samples) {
  double sum = 0;
  for (const double x : samples) sum += x * x;
  return sum;
}
double peak(const std::vector<double>& samples) {
  double p = 0;
  for (const double x : samples) p = std::max(p, std::abs(x));
  return p;
}

std::vector<std::byte> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

audio::DecodedSound decoded_chime(const OutputFormat& format) {
  auto decoded = audio::decode_mp3_with_mpg123(embedded::change_mp3(), format);
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded ? decoded.value() : audio::DecodedSound{};
}

// Decoded at its own rate the chime is exactly as long as what was encoded (the encoder's
// delay and padding dropped) and sounds as another decoder (sox's, on the build machine) hears
// it; in another rate or sample type it keeps its length in time and its energy per second.
TEST(WindowsMp3, DecodesToTheEncodedLengthAndKeepsItsEnergyInEveryFormat) {
  const OutputFormat own{kChimeRate, 2, SampleType::float32};
  const auto reference = decoded_chime(own);
  ASSERT_EQ(reference.frames(), kChimeFrames);
  const auto ref_samples = samples_of(reference.samples, own.sample);

  const auto other = samples_of(read_file(test::build_machine_path(TALLOWBY_CHIME_REFERENCE)), SampleType::float32);
  ASSERT_EQ(other.size(), ref_samples.size()) << "another decoder finds another length";
  EXPECT_NEAR(energy(ref_samples) / energy(other), 1.0, 1e-3);
  // The decoders trim the encoder's delay a little differently: line them up at the onset,
  // which lies within a frame of where each puts it, then compare sample by sample.
  const auto onset = [](const std::vector<double>& x) {
    return static_cast<std::ptrdiff_t>(std::find_if(x.begin(), x.end(), [](double v) { return std::abs(v) > kLoud; }) -
                                       x.begin());
  };
  const std::ptrdiff_t lag = onset(ref_samples) - onset(other);
  ASSERT_LE(std::abs(lag), 2 * 1152 * 2) << "the decoders place the chime far apart";
  double difference = 0;
  for (std::size_t i = 0; i < other.size(); ++i) {
    const auto j = static_cast<std::ptrdiff_t>(i) + lag;
    if (j >= 0 && j < static_cast<std::ptrdiff_t>(ref_samples.size())) {
      difference += std::pow(other[i] - ref_samples[static_cast<std::size_t>(j)], 2);
    }
  }
  EXPECT_LT(difference, 1e-4 * energy(other)) << "the two decoders disagree on the samples (lag " << lag << ")";

  const double ref_power = energy(ref_samples) / static_cast<double>(kChimeFrames);
  ASSERT_GT(peak(ref_samples), 0.1) << "the chime decodes to near silence";
  ASSERT_LT(peak(ref_samples), 1.0);

  struct Case {
    OutputFormat format;
    double tolerance;  // of the power per frame, relative
  };
  const Case cases[] = {
      {{48000, 2, SampleType::signed16}, 1e-3},
      {{44100, 2, SampleType::float32}, 2e-2},
      {{96000, 2, SampleType::float32}, 2e-2},
      {{22050, 2, SampleType::signed16}, 5e-2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.sample_rate);
    const auto sound = decoded_chime(c.format);
    EXPECT_EQ(sound.format, c.format);
    const auto expected_frames = kChimeFrames * static_cast<std::size_t>(c.format.sample_rate) / kChimeRate;
    EXPECT_NEAR(static_cast<double>(sound.frames()), static_cast<double>(expected_frames), 2.0);
    const auto samples = samples_of(sound.samples, c.format.sample);
    EXPECT_NEAR(energy(samples) / static_cast<double>(sound.frames()) / ref_power, 1.0, c.tolerance);
  }
}

TEST(WindowsMp3, ChannelsAreLaidOutForTheDevice) {
  const auto stereo = samples_of(decoded_chime({kChimeRate, 2, SampleType::float32}).samples, SampleType::float32);
  const auto six = samples_of(decoded_chime({kChimeRate, 6, SampleType::float32}).samples, SampleType::float32);
  const auto mono = samples_of(decoded_chime({kChimeRate, 1, SampleType::float32}).samples, SampleType::float32);
  ASSERT_EQ(six.size(), kChimeFrames * 6);
  ASSERT_EQ(mono.size(), kChimeFrames);
  bool sides_differ = false;
  for (std::size_t f = 0; f < kChimeFrames; ++f) {
    const double left = stereo[f * 2], right = stereo[f * 2 + 1];
    sides_differ = sides_differ || std::abs(left - right) > kLoud;
    ASSERT_EQ(six[f * 6], left);
    ASSERT_EQ(six[f * 6 + 1], right);
    for (int c = 2; c < 6; ++c) ASSERT_EQ(six[f * 6 + static_cast<std::size_t>(c)], 0.0) << f;
    ASSERT_NEAR(mono[f], (left + right) / 2, 1e-6);
  }
  EXPECT_TRUE(sides_differ) << "the chime's notes sit to either side";
}

TEST(WindowsMp3, BadInputIsRefusedWithAReason) {
  const std::vector<std::byte> noise(4096, std::byte{0x5a});
  auto truncated = embedded::change_mp3().first(300);
  const OutputFormat format{kChimeRate, 2, SampleType::float32};
  EXPECT_FALSE(audio::decode_mp3_with_mpg123({}, format));
  EXPECT_FALSE(audio::decode_mp3_with_mpg123(noise, format));
  EXPECT_FALSE(audio::decode_mp3_with_mpg123(embedded::change_mp3(), {kChimeRate, 2, SampleType::other}));
  // A cut stream gives what it holds, never more than the whole.
  auto part = audio::decode_mp3_with_mpg123(truncated, format);
  if (part) {
    EXPECT_LT(part.value().frames(), kChimeFrames);
  }
}

// The capture output writes what a device would have played, in real time.
class WindowsCaptureTest : public ::testing::Test {
 protected:
  std::unique_ptr<audio::AudioSystem> capture_audio() {
    audio::WindowsAudioOptions options;
    options.capture_file = capture_;
    return audio::make_windows_audio(options);
  }
  std::vector<double> captured() { return samples_of(read_file(capture_), SampleType::float32); }

  test::TempDir dir_;
  std::filesystem::path capture_ = dir_ / "capture.f32";
  const OutputFormat format_ = audio::WindowsAudioOptions{}.capture_format;
};

TEST_F(WindowsCaptureTest, OneChimeIsCapturedWholeAndTheOutputClosesAfterwards) {
  const auto chime = samples_of(decoded_chime(format_).samples, format_.sample);
  ChangeSound sound(capture_audio());
  sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats([](const ChangeSoundStats& s) { return s.outputs_closed >= 1; }, 20s));
  EXPECT_EQ(sound.stats().played, 1u);
  EXPECT_EQ(sound.stats().format, format_);

  const auto out = captured();
  const auto first = std::find_if(out.begin(), out.end(), [](double x) { return std::abs(x) > kLoud; });
  const auto chime_first = std::find_if(chime.begin(), chime.end(), [](double x) { return std::abs(x) > kLoud; });
  ASSERT_NE(first, out.end()) << "nothing was heard";
  const auto start = static_cast<std::size_t>((first - out.begin()) - (chime_first - chime.begin()));
  ASSERT_GE(out.size(), start + chime.size()) << "the chime was cut off";
  // One voice under the ceiling passes unchanged: the capture holds the decoded chime itself.
  double residual = 0;
  for (std::size_t i = 0; i < chime.size(); ++i) residual += std::pow(out[start + i] - chime[i], 2);
  EXPECT_LT(residual, 1e-9 * energy(chime));
  EXPECT_NEAR(energy(out), energy(chime), 1e-6 * energy(chime)) << "something else was heard too";
  // It stayed open for the chime and two silent seconds, then closed.
  EXPECT_GE(out.size() / 2, kChimeFrames + static_cast<std::size_t>(format_.sample_rate) * 3 / 2);
}

TEST_F(WindowsCaptureTest, ABurstIsMixedOnEightVoicesAndNeverReachesFullScale) {
  const double chime_peak = peak(samples_of(decoded_chime(format_).samples, format_.sample));
  ChangeSound sound(capture_audio());
  for (int i = 0; i < 1000; ++i) sound.play_change_sound();
  ASSERT_TRUE(sound.wait_for_stats([](const ChangeSoundStats& s) { return s.outputs_closed >= 1; }, 20s));
  const auto stats = sound.stats();
  EXPECT_EQ(stats.requested, 1000u);
  EXPECT_EQ(stats.played, 8u);
  EXPECT_EQ(stats.skipped, 992u);
  EXPECT_EQ(stats.peak_voices, 8);

  const double burst_peak = peak(captured());
  EXPECT_LE(burst_peak, audio::VoiceMixer::ceiling + 1e-6);
  // Eight chimes at once are louder than one: they were mixed, then limited.
  EXPECT_GT(burst_peak, chime_peak);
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

// The real device path where there is no device (Wine without its audio drivers: see
// CMakeLists.txt): one line on standard error, and the changes reach the page all the same.
TEST(WindowsNoDevice, OneLineOnStandardErrorAndChangesStillFlow) {
  if (!test::running_under_wine()) GTEST_SKIP() << "needs a machine without an audio device (Wine runs this)";
  constexpr int kChanges = 200;
  std::ostringstream err;
  auto* const saved = std::cerr.rdbuf(err.rdbuf());
  PageDouble page;
  std::ostringstream out, loop_err;
  std::vector<std::string> expected;
  ChangeSoundStats stats;
  {
    ChangeSound sound(audio::make_windows_audio({}), ChangeSoundOptions{.idle_close = 20ms, .max_voices = 8});
    auto [sink, changes] = make_change_channel();
    std::thread loop =
        start_change_thread(std::move(changes), ChangeLoopIo{page, [&] { sound.play_change_sound(); }, out, loop_err});
    for (int i = 0; i < kChanges; ++i) {
      const std::string path = "/w/" + std::to_string(i);
      sink.send(ChangeEvent{kinds::created, {path}});
      expected.push_back(R"(data {"change_type":"创建文件/文件夹","paths":[")" + path + R"("]})");
    }
    const bool all_arrived = page.wait_for_count(kChanges, 20s);
    { auto gone = std::move(sink); }  // ends the loop
    loop.join();
    EXPECT_TRUE(all_arrived);
    EXPECT_TRUE(sound.wait_for_stats([](const ChangeSoundStats& s) { return s.requested == kChanges && s.settled(); }, 10s));
    stats = sound.stats();
  }
  std::cerr.rdbuf(saved);

  EXPECT_EQ(page.emitted(), expected);
  EXPECT_EQ(stats.played, 0u);
  EXPECT_GE(stats.open_failures, 1u);
  EXPECT_EQ(stats.outputs_opened, 0u);
  std::vector<std::string> lines;
  std::istringstream text(err.str());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << err.str();
  EXPECT_THAT(lines[0], ::testing::StartsWith("change sound: no audio output: "));
}

}  // namespace
}  // namespace tallowby
