// The voice mixer on its own: exact while the sum is quiet enough, never at full scale when it
// is not, in every sample format a device may pick.

#include "platform/audio/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "sound/capture.hpp"

namespace tallowby::audio {

void PrintTo(const OutputFormat& f, std::ostream* os) {
  *os << f.sample_rate << " Hz, " << f.channels << " channels, " << f.bytes_per_sample() << "-byte samples";
}

namespace {

std::vector<std::byte> encode(const std::vector<double>& samples, SampleType type) {
  const OutputFormat probe{1, 1, type};
  std::vector<std::byte> out(samples.size() * probe.bytes_per_sample());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::byte* at = out.data() + i * probe.bytes_per_sample();
    const double x = samples[i];
    switch (type) {
      case SampleType::unsigned8: *at = std::byte(static_cast<std::uint8_t>(std::lround(x * 128) + 128)); break;
      case SampleType::signed8: *at = std::byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(x * 128)))); break;
      case SampleType::unsigned16: {
        const auto v = static_cast<std::uint16_t>(std::lround(x * 32768) + 32768);
        std::memcpy(at, &v, 2);
        break;
      }
      case SampleType::signed16: {
        const auto v = static_cast<std::int16_t>(std::lround(x * 32768));
        std::memcpy(at, &v, 2);
        break;
      }
      case SampleType::signed32: {
        const auto v = static_cast<std::int32_t>(std::llround(x * 2147483648.0));
        std::memcpy(at, &v, 4);
        break;
      }
      case SampleType::float32: {
        const auto v = static_cast<float>(x);
        std::memcpy(at, &v, 4);
        break;
      }
      case SampleType::other: break;
    }
  }
  return out;
}

// A tone with a soft start, as loud as `amplitude` and dying away with time constant `decay`
// (0: steady), on every channel.
DecodedSound tone(const OutputFormat& format, double seconds, double amplitude, double hz, double decay = 0) {
  const auto frames = static_cast<std::size_t>(seconds * format.sample_rate);
  std::vector<double> samples;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / format.sample_rate;
    const double envelope = std::min(1.0, t / 0.005) * (decay > 0 ? std::exp(-t / decay) : 1.0);
    const double value = amplitude * envelope * std::sin(2 * std::numbers::pi * hz * t);
    for (int c = 0; c < format.channels; ++c) samples.push_back(c == 0 ? value : 0.0 - value);
  }
  return {format, encode(samples, format.sample)};
}

// Renders in device-sized pieces until `frames` frames have come out.
std::vector<std::byte> render(VoiceMixer& mixer, const OutputFormat& format, std::size_t frames) {
  std::vector<std::byte> out(frames * format.bytes_per_frame());
  const std::size_t piece = 1024 * format.bytes_per_frame();
  for (std::size_t at = 0; at < out.size(); at += piece) {
    mixer.render(std::span(out).subspan(at, std::min(piece, out.size() - at)));
  }
  return out;
}

double peak(const std::vector<std::byte>& bytes, const OutputFormat& format) {
  double most = 0;
  for (const double x : test::to_samples(bytes, format)) most = std::max(most, std::abs(x));
  return most;
}

// One step of the format's resolution.
double step(const OutputFormat& format) {
  switch (format.bytes_per_sample()) {
    case 1: return 1.0 / 128;
    case 2: return 1.0 / 32768;
    default: return 1e-6;
  }
}

class MixerTest : public ::testing::TestWithParam<OutputFormat> {};

TEST_P(MixerTest, QuietSoundsPassUnchangedAndAddUpExactly) {
  const auto format = GetParam();
  VoiceMixer mixer(format, 8);
  const auto a = tone(format, 0.3, 0.45, 440);
  const auto b = tone(format, 0.2, 0.4, 660);

  ASSERT_TRUE(mixer.start(a));
  const auto alone = render(mixer, format, a.frames() + 100);
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), alone.begin())) << "one voice was altered";
  EXPECT_EQ(peak({alone.begin() + static_cast<std::ptrdiff_t>(a.samples.size()), alone.end()}, format), 0.0);
  EXPECT_EQ(mixer.playing(), 0);

  // Below the ceiling together: the output is the sum, sample for sample.
  ASSERT_TRUE(mixer.start(a));
  ASSERT_TRUE(mixer.start(b));
  const auto both = test::to_samples(render(mixer, format, a.frames()), format);
  const auto sa = test::to_samples(a.samples, format), sb = test::to_samples(b.samples, format);
  for (std::size_t i = 0; i < sa.size(); ++i) {
    const double expected = sa[i] + (i < sb.size() ? sb[i] : 0.0);
    ASSERT_NEAR(both[i], expected, format.sample == SampleType::float32 ? 1e-6 : 0.0) << "sample " << i;
  }
}

TEST_P(MixerTest, ABurstOfLoudVoicesStaysBelowFullScaleAndTheGainComesBack) {
  const auto format = GetParam();
  VoiceMixer mixer(format, 8);
  // Dying away more slowly than the gain comes back, so the gain rises while the sum is still
  // too loud: the limiter must not let a frame out above the ceiling on the way up.
  const auto loud = tone(format, 1.0, 0.7, 523.25, 0.3);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(mixer.start(loud));
  EXPECT_FALSE(mixer.start(loud)) << "a ninth voice";
  EXPECT_EQ(mixer.playing(), 8);

  const auto burst = render(mixer, format, loud.frames());
  const double most = peak(burst, format);
  EXPECT_LE(most, VoiceMixer::ceiling + step(format));
  EXPECT_GE(most, VoiceMixer::ceiling - 2 * step(format)) << "turned down further than needed";
  EXPECT_EQ(mixer.playing(), 0);

  // Two seconds of silence later, a lone voice is passed unchanged again.
  render(mixer, format, static_cast<std::size_t>(2 * format.sample_rate));
  const auto quiet = tone(format, 0.2, 0.45, 440);
  ASSERT_TRUE(mixer.start(quiet));
  const auto after = render(mixer, format, quiet.frames());
  EXPECT_TRUE(std::equal(quiet.samples.begin(), quiet.samples.end(), after.begin()));
}

TEST_P(MixerTest, RefusesSoundsItCannotPlay) {
  const auto format = GetParam();
  VoiceMixer mixer(format, 2);
  OutputFormat other = format;
  other.sample_rate += 1;
  EXPECT_FALSE(mixer.start(tone(other, 0.1, 0.5, 440)));
  EXPECT_FALSE(mixer.start(DecodedSound{format, {}}));
  EXPECT_EQ(mixer.playing(), 0);
  // Nothing playing: silence in the format's own sense.
  const auto silence = render(mixer, format, 256);
  EXPECT_EQ(peak(silence, format), 0.0);
}

std::string format_name(const ::testing::TestParamInfo<OutputFormat>& param) {
  static const char* const types[] = {"u8", "s8", "u16", "s16", "s32", "f32", "other"};
  const auto& f = param.param;
  return std::string(types[static_cast<int>(f.sample)]) + "_" + std::to_string(f.sample_rate) + "_" +
         std::to_string(f.channels);
}

INSTANTIATE_TEST_SUITE_P(Formats, MixerTest,
                         ::testing::Values(OutputFormat{48000, 2, SampleType::signed16},
                                           OutputFormat{44100, 2, SampleType::float32},
                                           OutputFormat{22050, 1, SampleType::unsigned8},
                                           OutputFormat{48000, 2, SampleType::signed32},
                                           OutputFormat{32000, 1, SampleType::unsigned16}),
                         format_name);

}  // namespace
}  // namespace tallowby::audio
