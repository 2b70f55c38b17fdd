/*
 * Turns an in-memory MP3 into a DecodedSound for a given OutputFormat using libmpg123 and
 * libsyn123. decode() reads the whole stream through the Memory callbacks as 32-bit float at the
 * file's own rate. resample() converts that rate to the output's, and map_channels() fits mono or
 * stereo to the output's channel count. syn123_conv then converts the floats to the output's
 * sample type. Each step returns an AudioResult, and the first failure message is passed on.
 */
#include "platform/audio/mpg123_decoder.hpp"

#include <mpg123.h>
#include <syn123.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tallowby::audio {
namespace {

using Result = AudioResult<DecodedSound>;

// These deleters let unique_ptr free the library handles on every return path.
struct DeleteDecoder {
  void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
struct DeleteSynth {
  void operator()(syn123_handle* handle) const { syn123_del(handle); }
};

// The MP3 as a file the decoder reads and seeks in: with the whole stream at hand it finds the
// length and the gapless trims itself.
struct Memory {
  std::span<const std::byte> bytes;
  std::size_t at = 0;

  static mpg123_ssize_t read(void* self, void* to, std::size_t count) {
    auto& m = *static_cast<Memory*>(self);
    // At the end n is 0, which is a read callback's end-of-file return.
    const std::size_t n = std::min(count, m.bytes.size() - m.at);
    std::memcpy(to, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<mpg123_ssize_t>(n);
  }
  static off_t seek(void* self, off_t offset, int whence) {
    auto& m = *static_cast<Memory*>(self);
    long long base = 0;
    if (whence == SEEK_CUR) base = static_cast<long long>(m.at);
    if (whence == SEEK_END) base = static_cast<long long>(m.bytes.size());
    const long long to = base + offset;
    // A seek before the start or past the end returns -1 and leaves the position unchanged;
    // SEEK_SET keeps base at 0.
    if (to < 0 || to > static_cast<long long>(m.bytes.size())) return -1;
    m.at = static_cast<std::size_t>(to);
    return static_cast<off_t>(to);
  }
};

struct Pcm {
  std::vector<float> samples;  // interleaved
  long rate = 0;
  int channels = 0;
  // A channel count of 0, meaning no format has been seen yet, counts as no frames.
  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels); }
};

Result fail(std::string why) { return Result::failure(std::move(why)); }

// The whole stream as 32-bit float at its own rate and channel count.
AudioResult<Pcm> decode(std::span<const std::byte> mp3) {
  using PcmResult = AudioResult<Pcm>;
  int error = MPG123_OK;
  const std::unique_ptr<mpg123_handle, DeleteDecoder> decoder{mpg123_new(nullptr, &error)};
  if (!decoder) return PcmResult::failure(mpg123_plain_strerror(error));
  mpg123_handle* h = decoder.get();
  // MPG123_QUIET stops the library's own diagnostic printing.
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
  // First clears every accepted output format, then allows only float32, mono or stereo, at each
  // rate the library supports. The stream therefore keeps its own rate and channel count.
  mpg123_format_none(h);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

  Memory memory{mp3};
  // The cleanup callback is null because memory lives in this stack frame and needs no freeing.
  if (mpg123_replace_reader_handle(h, &Memory::read, &Memory::seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(h, &memory) != MPG123_OK) {
    return PcmResult::failure(mpg123_strerror(h));
  }

  Pcm pcm;
  std::array<unsigned char, 32768> chunk{};
  for (;;) {
    std::size_t got = 0;
    const int status = mpg123_read(h, chunk.data(), chunk.size(), &got);
    if (got > 0) {
      const std::size_t before = pcm.samples.size();
      // got / sizeof(float) drops any trailing partial float.
      pcm.samples.resize(before + got / sizeof(float));
      std::memcpy(pcm.samples.data() + before, chunk.data(), got / sizeof(float) * sizeof(float));
    }
    if (status == MPG123_OK) continue;
    // The first NEW_FORMAT sets the rate and channels. Once samples exist, a later one must match
    // them.
    if (status == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      mpg123_getformat(h, &rate, &channels, &encoding);
      if (!pcm.samples.empty() && (rate != pcm.rate || channels != pcm.channels)) {
        return PcmResult::failure("the MP3 changes its format midway");
      }
      pcm.rate = rate;
      pcm.channels = channels;
      continue;
    }
    if (status == MPG123_DONE) break;
    // MPG123_ERR means the handle holds the details; any other status is converted from its own
    // code.
    return PcmResult::failure(status == MPG123_ERR ? mpg123_strerror(h) : mpg123_plain_strerror(status));
  }
  mpg123_close(h);
  // A stream that decoded without error but produced no frames is still rejected.
  if (pcm.frames() == 0) return PcmResult::failure("the MP3 holds no audio");
  return pcm;
}

// Brought to `rate` by libsyn123; unchanged when the rates already agree.
AudioResult<Pcm> resample(Pcm pcm, long rate) {
  using PcmResult = AudioResult<Pcm>;
  // When the rates already match, the samples are returned unchanged.
  if (pcm.rate == rate) return pcm;
  // Both rates must be within the range libsyn123 can resample.
  if (rate > syn123_resample_maxrate() || pcm.rate > syn123_resample_maxrate()) {
    return PcmResult::failure("cannot resample to " + std::to_string(rate) + " Hz");
  }
  int error = SYN123_OK;
  const std::unique_ptr<syn123_handle, DeleteSynth> synth{syn123_new(rate, pcm.channels, MPG123_ENC_FLOAT_32, 0, &error)};
  if (!synth) return PcmResult::failure(syn123_strerror(error));
  error = syn123_setup_resample(synth.get(), pcm.rate, rate, pcm.channels, 0, 0);
  if (error != SYN123_OK) return PcmResult::failure(syn123_strerror(error));

  const auto channels = static_cast<std::size_t>(pcm.channels);
  // Input is fed in pieces of at most syn123_resample_maxincount frames, and at least 1 frame so
  // the loop always advances.
  const std::size_t step = std::max<std::size_t>(syn123_resample_maxincount(pcm.rate, rate), 1);
  Pcm out{{}, rate, pcm.channels};
  std::vector<float> piece;
  for (std::size_t frame = 0; frame < pcm.frames(); frame += step) {
    const std::size_t ins = std::min(step, pcm.frames() - frame);
    // The buffer is sized by syn123_resample_count for this piece, and only the outs frames
    // actually produced are appended.
    piece.resize(syn123_resample_count(pcm.rate, rate, ins) * channels);
    const std::size_t outs = syn123_resample(synth.get(), piece.data(), pcm.samples.data() + frame * channels, ins);
    out.samples.insert(out.samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(outs * channels));
  }
  return out;
}

// 0 marks a type with no mpg123 encoding; decode_mp3_with_mpg123 rejects it.
int encoding_of(SampleType type) {
  switch (type) {
    case SampleType::unsigned8: return MPG123_ENC_UNSIGNED_8;
    case SampleType::signed8: return MPG123_ENC_SIGNED_8;
    case SampleType::unsigned16: return MPG123_ENC_UNSIGNED_16;
    case SampleType::signed16: return MPG123_ENC_SIGNED_16;
    case SampleType::signed32: return MPG123_ENC_SIGNED_32;
    case SampleType::float32: return MPG123_ENC_FLOAT_32;
    case SampleType::other: break;
  }
  return 0;
}

// The channels laid out for `channels` outputs.
std::vector<float> map_channels(const Pcm& pcm, int channels) {
  const auto out_channels = static_cast<std::size_t>(channels);
  // Output channels beyond the first two stay at zero.
  std::vector<float> out(pcm.frames() * out_channels, 0.0f);
  for (std::size_t f = 0; f < pcm.frames(); ++f) {
    float* to = out.data() + f * out_channels;
    // Mono goes to the first channel and is copied to the second. Stereo to mono is the average,
    // so 0.4 and 0.2 give 0.3.
    if (pcm.channels == 1) {
      const float v = pcm.samples[f];
      to[0] = v;
      if (out_channels > 1) to[1] = v;
    } else {
      const float left = pcm.samples[f * 2];
      const float right = pcm.samples[f * 2 + 1];
      if (out_channels == 1) {
        to[0] = (left + right) / 2;
      } else {
        to[0] = left;
        to[1] = right;
      }
    }
  }
  return out;
}

}  // namespace

AudioResult<DecodedSound> decode_mp3_with_mpg123(std::span<const std::byte> mp3, const OutputFormat& format) {
  if (mp3.empty()) return fail("no MP3 data");
  const int encoding = encoding_of(format.sample);
  if (encoding == 0 || format.channels <= 0 || format.sample_rate <= 0) return fail("unsupported output format");

  auto decoded = decode(mp3);
  if (!decoded) return fail(decoded.error());
  // Only mono and stereo go on, because map_channels reads no more than two input channels.
  if (decoded.value().channels != 1 && decoded.value().channels != 2) return fail("the MP3 has neither one nor two channels");
  auto resampled = resample(std::move(decoded.value()), format.sample_rate);
  if (!resampled) return fail(resampled.error());
  std::vector<float> mapped = map_channels(resampled.value(), format.channels);

  // Sized as float count × bytes per output sample. For example, 1000 stereo frames to signed16 is
  // 2000 × 2 = 4000 bytes.
  DecodedSound sound{format, std::vector<std::byte>(mapped.size() * format.bytes_per_sample())};
  std::size_t written = 0;
  const int status = syn123_conv(sound.samples.data(), encoding, sound.samples.size(), mapped.data(),
                                 MPG123_ENC_FLOAT_32, mapped.size() * sizeof(float), &written, nullptr, nullptr);
  if (status != SYN123_OK) return fail(syn123_strerror(status));
  // Trimmed to the byte count syn123_conv reports as written.
  sound.samples.resize(written);
  if (sound.frames() == 0) return fail("the MP3 holds no audio");
  return sound;
}

}  // namespace tallowby::audio
